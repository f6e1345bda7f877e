#pragma once
// The six commands of the page. Windows only; each runs on the main thread inside
// dispatch_command and ends with its value or one error text.

#include <cstdint>
#include <optional>
#include <string>

#include "app_state.hpp"
#include "weft/result.hpp"

namespace weft {
class AppHandle;
}

namespace talvo_windows {

// sing-box supervision.
weft::Result<CoreStatus> start_core(weft::AppHandle& app, AppState& state, std::string config_text,
                                    std::string local_socks_host, std::uint16_t local_socks_port);
weft::Result<CoreStatus> stop_core(AppState& state);
weft::Result<CoreStatus> core_status(AppState& state);
weft::Result<void> stop_child(PoisonMutex<CoreState>& core);
weft::Result<std::wstring> resolve_sing_box_path(const weft::AppHandle& app);

// The Windows system proxy switch.
weft::Result<void> enable_system_proxy(AppState& state, const std::string& host,
                                       std::uint16_t port);
weft::Result<void> restore_system_proxy(AppState& state);

// HTTP requests through PowerShell.
weft::Result<std::string> http_request_text(const std::string& method, const std::string& url,
                                            const std::optional<std::string>& body,
                                            std::optional<std::uint64_t> timeout_ms);

}  // namespace talvo_windows

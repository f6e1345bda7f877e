#pragma once
// The backend's one shared record and the two records it guards. Windows only.

#include <cstdint>
#include <optional>
#include <string>

#include "core_status.hpp"
#include "poison_mutex.hpp"
#include "proxy_snapshot.hpp"
#include "win32/win32.handle.hpp"

namespace talvo_windows {

// The sing-box child: its process handle and the handle of its main thread; no pipes.
struct ChildProcess {
  win32::UniqueHandle process;
  win32::UniqueHandle thread;
};

struct CoreState {
  std::optional<ChildProcess> core_process;
  std::optional<std::wstring> config_path;
  std::optional<std::wstring> log_path;
  std::string local_socks_host;
  std::uint16_t local_socks_port = 0;
  std::optional<std::string> last_error;
};

struct AppState {
  PoisonMutex<CoreState> core;
  PoisonMutex<ProxySnapshot> proxy;
};

inline constexpr const char* kLockCoreFailed = "Failed to lock core state";

// The status of the given state; reads only and cannot fail.
CoreStatus build_core_status(const CoreState& state);

}  // namespace talvo_windows

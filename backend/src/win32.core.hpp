#pragma once
// sing-box supervision, as the commands use it and as tests drive it. Windows only.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app_state.hpp"
#include "weft/paths.hpp"
#include "weft/result.hpp"

namespace talvo_windows {

inline constexpr const wchar_t* kSingBoxConfigFile = L"sing-box-config.json";
inline constexpr const wchar_t* kSingBoxLogFile = L"sing-box.log";
inline constexpr const char* kMissingSingBox =
    "Missing sing-box.exe. Place it under resources/sing-box/windows-amd64/.";

// How long stop_child waits for a process whose termination was not confirmed (it failed, or was
// refused for a process that still runs) before it lets go of the handles.
inline constexpr std::chrono::milliseconds kUnconfirmedStopWait{5000};

// The commands with the application's path resolution given directly.
weft::Result<CoreStatus> start_core(const weft::PathResolver& paths, AppState& state,
                                    std::string config_text, std::string local_socks_host,
                                    std::uint16_t local_socks_port);
weft::Result<std::wstring> resolve_sing_box_path(const weft::PathResolver& paths);

namespace core_detail {

// stop_child with the wait for an unconfirmed termination given.
weft::Result<void> stop_child(PoisonMutex<CoreState>& core,
                              std::chrono::milliseconds unconfirmed_wait);

// The first of the places that holds sing-box.exe: below the resource directory, then (when
// given) below the source tree's backend folder, "..\resources\..." with the ".." kept.
weft::Result<std::wstring> find_sing_box(const std::optional<std::wstring>& resource_dir,
                                         const std::optional<std::wstring>& backend_dir);

// The last steps of start_core: takes the lock and records the started process, or, when the
// lock is poisoned, terminates the process and gives the lock text.
weft::Result<CoreStatus> record_started(PoisonMutex<CoreState>& core, ChildProcess child,
                                        std::wstring config_path, std::wstring log_path,
                                        std::string local_socks_host,
                                        std::uint16_t local_socks_port);

}  // namespace core_detail

}  // namespace talvo_windows

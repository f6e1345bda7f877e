// sing-box supervision: start_core, stop_core, core_status, stop_child, resolve_sing_box_path.

#include "win32.core.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "commands.hpp"
#include "exit_record.hpp"
#include "log_tail.hpp"
#include "weft/app.hpp"
#include "win32/command_line.hpp"
#include "win32/path.hpp"
#include "win32/utf.hpp"
#include "win32/win32.error.hpp"
#include "win32/win32.file.hpp"
#include "win32/win32.process.hpp"

namespace talvo_windows {

namespace {

// One look at a process without waiting.
struct Poll {
  // kFailed also covers a process whose wait signalled but whose exit code could not be read.
  enum Kind { kRunning, kEnded, kFailed } kind;
  DWORD value;  // the exit code when ended, the error code when failed
};

// Waits zero milliseconds. A timeout means still running, and a signal with a readable exit code
// means ended. Anything else, including WAIT_FAILED, reports GetLastError.
Poll poll(HANDLE process) {
  const DWORD waited = ::WaitForSingleObject(process, 0);
  if (waited == WAIT_TIMEOUT) return {Poll::kRunning, 0};
  if (waited == WAIT_OBJECT_0) {
    DWORD code = 0;
    if (::GetExitCodeProcess(process, &code)) return {Poll::kEnded, code};
  }
  return {Poll::kFailed, ::GetLastError()};
}

// Negative durations become 0, which turns the wait into a single look.
DWORD wait_milliseconds(std::chrono::milliseconds wait) {
  return static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
}

std::string with_os_error(const char* prefix, DWORD code) {
  return prefix + win32::os_error_text(code);
}

}  // namespace

namespace core_detail {

// Takes the child out of the state under the lock, so a second call finds nothing and returns
// success. The lock stays held through the kill and the wait, so every other user of the core lock
// waits too.
weft::Result<void> stop_child(PoisonMutex<CoreState>& core,
                              std::chrono::milliseconds unconfirmed_wait) {
  auto guard = core.lock();
  if (!guard) return weft::Error{kLockCoreFailed};
  CoreState& state = **guard;
  std::optional<ChildProcess> child = std::exchange(state.core_process, std::nullopt);
  if (!child) return {};

  const HANDLE process = child->process.get();
  // Whether the process is known to be gone or going; only then is the wait unbounded.
  bool ending = false;
  if (::TerminateProcess(process, 1)) {
    ending = true;
  } else {
    const DWORD error = ::GetLastError();
    bool counts_as_done = false;
    if (error == ERROR_ACCESS_DENIED) {
      // Refused for a process that has already ended; a working poll settles it.
      const Poll looked = poll(process);
      // A working poll, running or ended, counts as done and sets no error. Only an ended process
      // gets the unbounded wait.
      counts_as_done = looked.kind != Poll::kFailed;
      ending = looked.kind == Poll::kEnded;
    }
    // The failure is kept in last_error for the status, yet stop_child still returns success.
    if (!counts_as_done) state.last_error = with_os_error("Failed to kill sing-box: ", error);
  }
  // A process that may still run is waited for a few seconds only, so that the window does not
  // freeze for good; its handles are let go either way.
  ::WaitForSingleObject(process, ending ? INFINITE : wait_milliseconds(unconfirmed_wait));
  DWORD exit_code = 0;
  ::GetExitCodeProcess(process, &exit_code);
  // Dropping the handles does not end the process. A child still running after the bounded wait
  // keeps running, no longer recorded.
  child.reset();
  return {};
}

// Tries the resource directory first, then one level above the backend directory; the first path
// that exists wins. When neither exists, the result is kMissingSingBox.
weft::Result<std::wstring> find_sing_box(const std::optional<std::wstring>& resource_dir,
                                         const std::optional<std::wstring>& backend_dir) {
  if (resource_dir) {
    std::wstring p = win32::join_path(
        *resource_dir, {L"resources", L"sing-box", L"windows-amd64", L"sing-box.exe"});
    if (win32::path_exists(p)) return p;
  }
  if (backend_dir) {
    std::wstring p = win32::join_path(
        *backend_dir, {L"..", L"resources", L"sing-box", L"windows-amd64", L"sing-box.exe"});
    if (win32::path_exists(p)) return p;
  }
  return weft::Error{kMissingSingBox};
}

weft::Result<CoreStatus> record_started(PoisonMutex<CoreState>& core, ChildProcess child,
                                        std::wstring config_path, std::wstring log_path,
                                        std::string local_socks_host,
                                        std::uint16_t local_socks_port) {
  auto guard = core.lock();
  if (!guard) {
    // Nobody could ever stop a process that is not recorded: end it before giving up.
    ::TerminateProcess(child.process.get(), 1);
    ::WaitForSingleObject(child.process.get(), wait_milliseconds(kUnconfirmedStopWait));
    return weft::Error{kLockCoreFailed};
  }
  CoreState& state = **guard;
  // Every field of the previous run is replaced, and last_error is cleared so the status reports
  // only the new run.
  state.local_socks_host = std::move(local_socks_host);
  state.local_socks_port = local_socks_port;
  state.config_path = std::move(config_path);
  state.log_path = std::move(log_path);
  state.last_error.reset();
  state.core_process = std::move(child);
  return build_core_status(state);
}

}  // namespace core_detail

weft::Result<void> stop_child(PoisonMutex<CoreState>& core) {
  return core_detail::stop_child(core, kUnconfirmedStopWait);
}

weft::Result<std::wstring> resolve_sing_box_path(const weft::PathResolver& paths) {
  std::optional<std::wstring> resource_dir;
  // A resource directory that cannot be resolved is treated as absent, not as an error.
  if (auto dir = paths.resource_dir()) resource_dir = std::move(dir).value();
  std::optional<std::wstring> backend_dir;
#ifdef TALVO_DEV_BUILD
  // Development builds also find it in the source tree they were built from.
  backend_dir = win32::to_wide(TALVO_BACKEND_SOURCE_DIR);
  // The build-time path may contain forward slashes, so they become backslashes before joining.
  std::replace(backend_dir->begin(), backend_dir->end(), L'/', L'\\');
#endif
  return core_detail::find_sing_box(resource_dir, backend_dir);
}

// The previous child is stopped first, then the config is written and the log opened, and only
// then is the new process started. A failure at any step returns an error with no new process
// recorded. Files already written stay on disk.
weft::Result<CoreStatus> start_core(const weft::PathResolver& paths, AppState& state,
                                    std::string config_text, std::string local_socks_host,
                                    std::uint16_t local_socks_port) {
  if (auto stopped = stop_child(state.core); !stopped) return weft::Error{stopped.error()};

  auto dir = paths.app_data_dir();
  if (!dir) return weft::Error{"Failed to resolve app data dir: " + dir.error()};
  const std::wstring& app_dir = dir.value();
  if (const DWORD e = win32::create_directories(app_dir); e != 0) {
    return weft::Error{with_os_error("Failed to create app data dir: ", e)};
  }

  std::wstring config_path = win32::join_path(app_dir, kSingBoxConfigFile);
  if (const DWORD e = win32::write_whole_file(config_path, config_text); e != 0) {
    return weft::Error{with_os_error("Failed to write sing-box config: ", e)};
  }

  std::wstring log_path = win32::join_path(app_dir, kSingBoxLogFile);
  win32::UniqueFile log;
  if (const DWORD e = win32::create_for_writing(log_path, true, log); e != 0) {
    return weft::Error{with_os_error("Failed to create sing-box log: ", e)};
  }
  // Standard error is the same open file as standard output: one file position for both.
  win32::UniqueFile log_for_errors;
  if (const DWORD e = win32::duplicate_inheritable(log.get(), log_for_errors); e != 0) {
    return weft::Error{with_os_error("Failed to clone sing-box log handle: ", e)};
  }

  auto exe = resolve_sing_box_path(paths);
  if (!exe) return weft::Error{exe.error()};

  win32::Process started;
  DWORD start_error = 0;
  {
    // null_input is scoped to this block, so it closes as soon as the start has been tried.
    win32::UniqueFile null_input;
    start_error = win32::open_null_input(null_input);
    if (start_error == 0) {
      const std::array<std::wstring_view, 3> args = {L"run", L"-c", config_path};
      start_error =
          win32::start_process(exe.value(), win32::build_command_line<wchar_t>(exe.value(), args),
                               {null_input.get(), log.get(), log_for_errors.get()}, started);
    }
  }
  // The parent's copies of both log handles are closed here, whether or not the start succeeded.
  log.reset();
  log_for_errors.reset();
  if (start_error != 0) {
    // The error names the resolved executable path, converted to UTF-8.
    return weft::Error{"Failed to start sing-box at " + win32::to_utf8(exe.value()) + ": " +
                       win32::os_error_text(start_error)};
  }

  // record_started is the only step that stores the process. If the lock fails there, the child is
  // terminated rather than left running unrecorded.
  return core_detail::record_started(
      state.core, ChildProcess{std::move(started.process), std::move(started.thread)},
      std::move(config_path), std::move(log_path), std::move(local_socks_host), local_socks_port);
}

weft::Result<std::wstring> resolve_sing_box_path(const weft::AppHandle& app) {
  return resolve_sing_box_path(app.path());
}

weft::Result<CoreStatus> start_core(weft::AppHandle& app, AppState& state, std::string config_text,
                                    std::string local_socks_host, std::uint16_t local_socks_port) {
  return start_core(app.path(), state, std::move(config_text), std::move(local_socks_host),
                    local_socks_port);
}

weft::Result<CoreStatus> stop_core(AppState& state) {
  // stop_child releases the lock before returning, so the lock is taken again to build the status
  // from the current state.
  if (auto stopped = stop_child(state.core); !stopped) return weft::Error{stopped.error()};
  auto guard = state.core.lock();
  if (!guard) return weft::Error{kLockCoreFailed};
  return build_core_status(**guard);
}

// Each call polls the recorded child. An ended child's exit code and log tail become last_error,
// and a failed poll records the OS error. In both cases the handle is dropped, so later calls
// report no process.
weft::Result<CoreStatus> core_status(AppState& state) {
  auto guard = state.core.lock();
  if (!guard) return weft::Error{kLockCoreFailed};
  CoreState& core = **guard;
  if (core.core_process) {
    const Poll looked = poll(core.core_process->process.get());
    if (looked.kind == Poll::kFailed) {
      // Not terminated: only let go of.
      core.last_error = with_os_error("Failed to poll sing-box: ", looked.value);
      core.core_process.reset();
    } else if (looked.kind == Poll::kEnded) {
      // Without a log path the record is built from the exit code and an empty tail.
      const std::string tail = core.log_path ? read_log_tail(*core.log_path) : std::string();
      core.last_error = exit_record(looked.value, tail);
      core.core_process.reset();
    }
  }
  return build_core_status(core);
}

}  // namespace talvo_windows

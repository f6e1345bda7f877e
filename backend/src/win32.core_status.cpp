#include <windows.h>

#include "app_state.hpp"
#include "win32/utf.hpp"

namespace talvo_windows {

CoreStatus build_core_status(const CoreState& state) {
  CoreStatus status;
  if (state.core_process) {
    status.running = true;
    const DWORD pid = GetProcessId(state.core_process->process.get());
    // Zero means the handle could not be asked; there is no process id to report then.
    if (pid != 0) status.pid = pid;
  }
  if (state.config_path) status.config_path = win32::to_utf8(*state.config_path);
  if (state.log_path) status.log_path = win32::to_utf8(*state.log_path);
  if (!state.local_socks_host.empty()) status.local_socks_host = state.local_socks_host;
  if (state.local_socks_port != 0) status.local_socks_port = state.local_socks_port;
  status.last_error = state.last_error;
  return status;
}

}  // namespace talvo_windows

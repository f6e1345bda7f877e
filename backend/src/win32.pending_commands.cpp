// TEMPORARY: lets dispatch_command link while the commands are being written elsewhere.
// Each function here answers that its command is not in this build yet. Whoever lands a real
// implementation deletes its functions from this file in the same change:
//   start_core, resolve_sing_box_path (the application-handle forms)  (engineer "singbox")
// Whoever removes the last function deletes this file.

#include "commands.hpp"

namespace talvo_windows {
namespace {
weft::Error pending(const char* command) {
  return weft::Error{std::string(command) + " is not in this build yet"};
}
}  // namespace

weft::Result<CoreStatus> start_core(weft::AppHandle&, AppState&, std::string, std::string,
                                    std::uint16_t) {
  return pending("start_core");
}
weft::Result<std::filesystem::path> resolve_sing_box_path(const weft::AppHandle&) {
  return pending("resolve_sing_box_path");
}

}  // namespace talvo_windows

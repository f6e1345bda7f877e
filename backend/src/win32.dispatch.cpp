/*
 * Each command becomes a member of one local struct, so route_command can match an invocation to a
 * handler. dispatch_command builds that struct on every call and returns what route_command
 * returns. Each member forwards its arguments unchanged to the namespace-level function of the
 * same name, moving the owned strings.
 */
#include "app_state.hpp"
#include "commands.hpp"
#include "dispatch.hpp"

namespace talvo_windows {
namespace {

// Holds no fields, so building one for every call costs nothing. State names AppState as the
// struct's state type.
struct Commands {
  using State = AppState;
  weft::Result<CoreStatus> start_core(weft::AppHandle& app, AppState& state,
                                      std::string config_text, std::string host,
                                      std::uint16_t port) {
    // The qualified name is needed here: inside the struct an unqualified start_core would find
    // this member itself, not the free function.
    return talvo_windows::start_core(app, state, std::move(config_text), std::move(host), port);
  }
  weft::Result<CoreStatus> stop_core(AppState& state) { return talvo_windows::stop_core(state); }
  weft::Result<CoreStatus> core_status(AppState& state) {
    return talvo_windows::core_status(state);
  }
  weft::Result<void> enable_system_proxy(AppState& state, const std::string& host,
                                         std::uint16_t port) {
    return talvo_windows::enable_system_proxy(state, host, port);
  }
  weft::Result<void> restore_system_proxy(AppState& state) {
    return talvo_windows::restore_system_proxy(state);
  }
  weft::Result<std::string> http_request_text(const std::string& method, const std::string& url,
                                              const std::optional<std::string>& body,
                                              std::optional<std::uint64_t> timeout_ms) {
    return talvo_windows::http_request_text(method, url, body, timeout_ms);
  }
};

}  // namespace

bool dispatch_command(weft::Invoke& call) {
  Commands commands;
  return route_command(call, commands);
}

}  // namespace talvo_windows

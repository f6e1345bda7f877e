#pragma once
// The command handler of the page's six commands.
//
// route_command matches the command name exactly, takes the command's parameters in their
// fixed order (the first one that cannot be taken answers the call, and nothing runs), runs
// the command and answers by the reply convention: a CoreStatus as its JSON object, nothing as
// JSON null, a text as a JSON string, an error as its text. Nothing thrown inside a command
// crosses this boundary: it is answered with an error text (a lock held while it was thrown
// is poisoned by its guard).
//
// The set of commands is a template parameter so that the routing can run with any set that
// has the six functions; dispatch_command uses the real ones.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core_status.hpp"
#include "weft/app.hpp"
#include "weft/invoke.hpp"
#include "weft/json.hpp"

namespace talvo_windows {

inline constexpr std::array<std::string_view, 6> kCommandNames = {
    "start_core",           "stop_core",        "core_status", "enable_system_proxy",
    "restore_system_proxy", "http_request_text"};

// The answer to a call whose command ended abnormally.
std::string command_failed_text(std::string_view command);

namespace detail {

inline void answer(weft::Responder& responder, weft::Result<CoreStatus>&& result) {
  if (result) {
    responder.resolve_json(core_status_json(result.value()));
  } else {
    responder.reject(result.error());
  }
}

inline void answer(weft::Responder& responder, weft::Result<void>&& result) {
  if (result) {
    responder.resolve_json("null");
  } else {
    responder.reject(result.error());
  }
}

inline void answer(weft::Responder& responder, weft::Result<std::string>&& result) {
  if (result) {
    // Text that is not valid UTF-8 still reaches the page, with U+FFFD in place of bad bytes.
    responder.resolve_json(weft::Json(std::move(result).value())
                               .dump(-1, ' ', false, weft::Json::error_handler_t::replace));
  } else {
    responder.reject(result.error());
  }
}

template <class Commands>
void route(weft::Invoke& call, Commands& commands, std::size_t which) {
  using State = typename Commands::State;
  auto& r = call.responder;
  switch (which) {
    case 0: {  // start_core
      auto app = weft::take_app(call, "app");
      if (!app) return r.reject(app.error());
      auto state = weft::take_state<State>(call, "state");
      if (!state) return r.reject(state.error());
      auto config_text = weft::take_arg<std::string>(call, "configText");
      if (!config_text) return r.reject(config_text.error());
      auto host = weft::take_arg<std::string>(call, "localSocksHost");
      if (!host) return r.reject(host.error());
      auto port = weft::take_arg<std::uint16_t>(call, "localSocksPort");
      if (!port) return r.reject(port.error());
      return answer(
          r, commands.start_core(*app.value(), *state.value(), std::move(config_text).value(),
                                 std::move(host).value(), port.value()));
    }
    case 1:
    case 2:
    case 4: {  // stop_core, core_status, restore_system_proxy
      auto state = weft::take_state<State>(call, "state");
      if (!state) return r.reject(state.error());
      if (which == 1) return answer(r, commands.stop_core(*state.value()));
      if (which == 2) return answer(r, commands.core_status(*state.value()));
      return answer(r, commands.restore_system_proxy(*state.value()));
    }
    case 3: {  // enable_system_proxy
      auto state = weft::take_state<State>(call, "state");
      if (!state) return r.reject(state.error());
      auto host = weft::take_arg<std::string>(call, "host");
      if (!host) return r.reject(host.error());
      auto port = weft::take_arg<std::uint16_t>(call, "port");
      if (!port) return r.reject(port.error());
      return answer(r, commands.enable_system_proxy(*state.value(), host.value(), port.value()));
    }
    default: {  // http_request_text
      auto method = weft::take_arg<std::string>(call, "method");
      if (!method) return r.reject(method.error());
      auto url = weft::take_arg<std::string>(call, "url");
      if (!url) return r.reject(url.error());
      auto body = weft::take_arg<std::optional<std::string>>(call, "body");
      if (!body) return r.reject(body.error());
      auto timeout_ms = weft::take_arg<std::optional<std::uint64_t>>(call, "timeoutMs");
      if (!timeout_ms) return r.reject(timeout_ms.error());
      return answer(r, commands.http_request_text(method.value(), url.value(), body.value(),
                                                  timeout_ms.value()));
    }
  }
}

}  // namespace detail

// Handles the call when its name is one of the six and answers it exactly once; returns false,
// touching nothing, for every other name.
template <class Commands>
bool route_command(weft::Invoke& call, Commands& commands) {
  std::size_t which = 0;
  while (which < kCommandNames.size() && kCommandNames[which] != call.command) ++which;
  if (which == kCommandNames.size()) return false;
  try {
    detail::route(call, commands, which);
  } catch (...) {
    call.responder.reject(command_failed_text(call.command));
  }
  return true;
}

#ifdef _WIN32
// The command handler of the application: the six commands of commands.hpp.
bool dispatch_command(weft::Invoke& call);
#endif

}  // namespace talvo_windows

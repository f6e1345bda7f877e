/*
 * Runs the framework's command path: Builder::build validates the configuration and moves its
 * state and handler into a new App. That App marks each Invoke with its handle before passing it
 * to the handler, and rejects any call the handler neither takes nor answers. The helpers write
 * the error texts used when a call lacks a managed state type or an application handle.
 */
#include "weft/app.hpp"

#include <string>
#include <utility>

namespace weft {

std::string state_not_managed_text(std::string_view command, std::string_view key,
                                   std::string_view type) {
  std::string text = "invalid argument `";
  text.append(key).append("` of command `").append(command).append("`: no state of type ");
  text.append(type).append(" is managed");
  return text;
}

std::string no_app_handle_text(std::string_view command, std::string_view key) {
  std::string text = "invalid argument `";
  text.append(key).append("` of command `").append(command);
  text.append("`: the call carries no application handle");
  return text;
}

Result<AppHandle*> take_app(const Invoke& call, std::string_view key) {
  if (call.app == nullptr) return Error{no_app_handle_text(call.command, key)};
  return call.app;
}

void App::handle_invoke(Invoke& call) {
  call.app = handle_.get();
  if (!handler_(call) && !call.responder.answered()) {
    call.responder.reject(command_not_found_text(call.command));
  }
}

Result<App> Builder::build(ApplicationContext context) {
  if (auto valid = validate(context.config); !valid) {
    return Error{std::move(valid).error()};
  }
  auto shared = std::make_shared<const ApplicationContext>(std::move(context));
  auto handle = std::make_unique<AppHandle>(std::move(shared), std::move(state_));
  state_ = StateRegistry{};
  auto handler = std::move(handler_);
  // Leaves the builder with a handler that claims nothing and an empty registry, so a later build
  // gives an App that rejects every command.
  handler_ = [](Invoke&) { return false; };
  return App(std::move(handle), std::move(handler));
}

}  // namespace weft

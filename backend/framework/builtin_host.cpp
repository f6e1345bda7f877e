/*
 * Keeps the one environment that built-in commands run in. The constructor swaps the services'
 * window, web-view, event and resource members for this host's own. Windows and web views are
 * tracked by address. Before each built-in call, environment() picks the caller by label and
 * overwrites the shared calling members.
 */
#include "builtin_host.hpp"

#include <algorithm>
#include <utility>

namespace weft {

BuiltinHost::BuiltinHost(BuiltinEnvironment services, EventHub::Deliver deliver)
    : events_(std::move(deliver)), env_(std::move(services)) {
  // Any lists or pointers the services arrived with are dropped, so only windows and web views
  // added here are ever found.
  env_.windows.clear();
  env_.webviews.clear();
  env_.calling_window = nullptr;
  env_.calling_webview = nullptr;
  // These point into this object, which is why the host cannot be copied.
  env_.events = &events_;
  env_.resources = &resources_;
}

void BuiltinHost::add_window(WindowAccess& window) { env_.windows.push_back(&window); }

void BuiltinHost::remove_window(const WindowAccess& window) { std::erase(env_.windows, &window); }

void BuiltinHost::add_webview(WebviewAccess& webview) { env_.webviews.push_back(&webview); }

void BuiltinHost::remove_webview(const WebviewAccess& webview) {
  std::erase(env_.webviews, &webview);
}

BuiltinEnvironment* BuiltinHost::environment(const Invoke& call) {
  // Reset first so that a label matching nothing leaves no caller from an earlier call; with
  // duplicate labels the loop keeps going and the last added wins.
  env_.calling_window = nullptr;
  env_.calling_webview = nullptr;
  for (auto* w : env_.windows) {
    if (w->label() == call.window_label) env_.calling_window = w;
  }
  for (auto* w : env_.webviews) {
    if (w->label() == call.webview_label) env_.calling_webview = w;
  }
  return &env_;
}

Result<void> FillingWebview::change(std::string_view command, const Json&) {
  return Error{"command webview:" + std::string(command) +
               " is not available: each window has one web view, which fills it"};
}

CommandHandler BuiltinHost::route(CommandHandler app_handler) {
  return route_builtins(std::move(app_handler),
                        [this](const Invoke& call) { return environment(call); });
}

}  // namespace weft

#pragma once
// What a host keeps for the built-in commands of its pages: the event listeners, the resources
// held for the pages, the windows and web views it shows, and the platform's services. The
// host gives its bridge route(app_handler) as its handler and builtin_permission_check as its
// permission check: a built-in call then runs here once the check allowed it, and every other
// command goes to the application's handler.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge.hpp"
#include "builtins.hpp"

namespace weft {

class BuiltinHost {
 public:
  // `services`: the application's identity, base directories, image decoding, file reading
  // and default icon (its window, web-view, event and resource members are this host's own).
  BuiltinHost(BuiltinEnvironment services, EventHub::Deliver deliver);
  BuiltinHost(const BuiltinHost&) = delete;
  BuiltinHost& operator=(const BuiltinHost&) = delete;

  // The host keeps ownership; a window or web view is removed before it goes away.
  void add_window(WindowAccess& window);
  void remove_window(const WindowAccess& window);
  void add_webview(WebviewAccess& webview);
  void remove_webview(const WebviewAccess& webview);

  // The environment of one call: the calling window and web view are the ones whose labels
  // the call carries (none when no such one is shown).
  BuiltinEnvironment* environment(const Invoke& call);

  // The application's handler with the built-in commands in front of it.
  CommandHandler route(CommandHandler app_handler);

  EventHub& events() noexcept { return events_; }
  ResourceTable& resources() noexcept { return resources_; }

 private:
  EventHub events_;
  ResourceTable resources_;
  BuiltinEnvironment env_;
};

// The one web view of a window, filling its inner area.
class FillingWebview : public WebviewAccess {
 public:
  // `toggle_devtools` opens or closes the web view's developer tools, or says why it cannot.
  FillingWebview(std::string label, WindowAccess& window,
                 std::function<Result<void>()> toggle_devtools)
      : label_(std::move(label)), window_(window), toggle_devtools_(std::move(toggle_devtools)) {}
  const std::string& label() const override { return label_; }
  const std::string& window_label() const override { return window_.label(); }
  Point position() const override { return {0, 0}; }
  Extent size() const override { return window_.state().inner_size; }
  Result<void> toggle_devtools() override { return toggle_devtools_(); }
  Result<void> change(std::string_view command, const Json& args) override;

 private:
  std::string label_;
  WindowAccess& window_;
  std::function<Result<void>()> toggle_devtools_;
};

}  // namespace weft

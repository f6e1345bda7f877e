#pragma once
// What the framework's built-in commands act on in a Win32 host: its windows and web views,
// the application's identity and folders, and the objects held for the page.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "weft/builtins.hpp"

namespace weft {
class App;
}

namespace weft::win32ui {

// A top-level window as the built-in window commands see it. Queries read the window's
// current state; this host carries out no command that changes a window.
class NativeWindowAccess final : public WindowAccess {
 public:
  NativeWindowAccess(std::string label, HWND hwnd) : label_(std::move(label)), hwnd_(hwnd) {}
  const std::string& label() const override { return label_; }
  WindowState state() const override;
  std::vector<MonitorInfo> monitors() const override;
  std::optional<MonitorInfo> current_monitor() const override;
  std::optional<MonitorInfo> primary_monitor() const override;
  std::optional<MonitorInfo> monitor_from_point(double x, double y) const override;
  Point cursor_position() const override;
  void toggle_maximize() override;
  Result<void> change(std::string_view command, const Json& args) override;
  void forget() noexcept { hwnd_ = nullptr; }

 private:
  std::string label_;
  HWND hwnd_;
};

// A web view filling the client area of its window.
class NativeWebviewAccess final : public WebviewAccess {
 public:
  NativeWebviewAccess(std::string label, HWND parent, std::function<void()> open_devtools)
      : label_(std::move(label)), parent_(parent), open_devtools_(std::move(open_devtools)) {}
  const std::string& label() const override { return label_; }
  const std::string& window_label() const override { return label_; }
  Point position() const override { return {}; }
  Extent size() const override;
  void toggle_devtools() override {
    if (open_devtools_) open_devtools_();
  }
  Result<void> change(std::string_view command, const Json& args) override;
  void forget() noexcept { parent_ = nullptr; }

 private:
  std::string label_;
  HWND parent_;
  std::function<void()> open_devtools_;
};

// The built-in commands' environment of one host, brought up to date for each call. `deliver`
// hands an event message to a web view; a host without one offers no events.
class HostBuiltins {
 public:
  HostBuiltins(App& app, EventHub::Deliver deliver);
  void add_window(NativeWindowAccess* window) { windows_.push_back(window); }
  void add_webview(NativeWebviewAccess* webview) { webviews_.push_back(webview); }
  BuiltinEnvironment* environment(const Invoke& call);

 private:
  App& app_;
  bool deliverable_;
  EventHub events_;
  ResourceTable resources_;
  std::vector<NativeWindowAccess*> windows_;
  std::vector<NativeWebviewAccess*> webviews_;
  BuiltinEnvironment env_;
};

}  // namespace weft::win32ui

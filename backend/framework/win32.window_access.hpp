#pragma once
// The windows as the built-in window commands see them on Windows: a real top-level window, or
// the window that a browser stands in for in the loopback host. The monitors and the cursor
// are the desktop's in both.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "builtins.hpp"
#include "weft/config.hpp"
#include "win32.window.hpp"

namespace weft::win32ui {

std::vector<MonitorInfo> desktop_monitors();
std::optional<MonitorInfo> primary_desktop_monitor();
// The monitor that holds the point (physical desktop pixels); none when no monitor does.
std::optional<MonitorInfo> desktop_monitor_at(double x, double y);
Point desktop_cursor_position();

// A real window of this process. Its state is read from the window each time; the commands
// that change it act on it.
class NativeWindowAccess : public WindowAccess {
 public:
  explicit NativeWindowAccess(const Window& window) : window_(window) {}
  const std::string& label() const override { return window_.label(); }
  WindowState state() const override;
  std::vector<MonitorInfo> monitors() const override { return desktop_monitors(); }
  std::optional<MonitorInfo> current_monitor() const override;
  std::optional<MonitorInfo> primary_monitor() const override { return primary_desktop_monitor(); }
  std::optional<MonitorInfo> monitor_from_point(double x, double y) const override {
    return desktop_monitor_at(x, y);
  }
  Point cursor_position() const override { return desktop_cursor_position(); }
  void toggle_maximize() override;
  // set_title {title}, set_size {width, height} (logical pixels of the inner area),
  // set_position {x, y} (physical desktop pixels of the outer corner), set_resizable {value},
  // set_always_on_top {value}, show, hide, minimize, unminimize, maximize, unmaximize,
  // toggle_maximize, close, center, set_focus.
  Result<void> change(std::string_view command, const Json& args) override;

 private:
  const Window& window_;
};

// The window of a configuration, kept by this process while a browser shows its page (the
// loopback host): it reports the configured title, size and states, at scale factor 1.
class ConfiguredWindowAccess : public WindowAccess {
 public:
  explicit ConfiguredWindowAccess(const WindowConfig& config);
  const std::string& label() const override { return label_; }
  WindowState state() const override { return state_; }
  std::vector<MonitorInfo> monitors() const override { return desktop_monitors(); }
  std::optional<MonitorInfo> current_monitor() const override { return primary_desktop_monitor(); }
  std::optional<MonitorInfo> primary_monitor() const override { return primary_desktop_monitor(); }
  std::optional<MonitorInfo> monitor_from_point(double x, double y) const override {
    return desktop_monitor_at(x, y);
  }
  Point cursor_position() const override { return desktop_cursor_position(); }
  void toggle_maximize() override { state_.maximized = !state_.maximized; }
  // Nothing here can change the browser's window.
  Result<void> change(std::string_view command, const Json& args) override;

 private:
  std::string label_;
  WindowState state_;
};

}  // namespace weft::win32ui

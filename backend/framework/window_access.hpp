#pragma once
// The windows and web views as the built-in window and web-view commands see them: the
// interfaces each host implements for what it shows, and the states they report.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "weft/json.hpp"
#include "weft/result.hpp"

namespace weft {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct Extent {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct MonitorInfo {
  std::optional<std::string> name;
  Point position;
  Extent size;
  Point work_position;
  Extent work_size;
  double scale_factor = 1.0;
};

// A window's state as the queries report it (physical pixels).
struct WindowState {
  double scale_factor = 1.0;
  Point inner_position;
  Point outer_position;
  Extent inner_size;
  Extent outer_size;
  bool fullscreen = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool decorated = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool enabled = true;
  bool always_on_top = false;
  std::string title;
  std::optional<std::string> theme;  // "light" or "dark"; none when not set
  std::uint64_t native_window_handle = 0;
  std::uint64_t native_instance_handle = 0;
};

// One window as the built-in window commands see it.
class WindowAccess {
 public:
  virtual ~WindowAccess() = default;
  virtual const std::string& label() const = 0;
  virtual WindowState state() const = 0;
  virtual std::vector<MonitorInfo> monitors() const = 0;
  virtual std::optional<MonitorInfo> current_monitor() const = 0;
  virtual std::optional<MonitorInfo> primary_monitor() const = 0;
  virtual std::optional<MonitorInfo> monitor_from_point(double x, double y) const = 0;
  virtual Point cursor_position() const = 0;
  virtual void toggle_maximize() = 0;
  // A command that changes the window ("window:set_title" and the like); an error text for a
  // change this host does not carry out.
  virtual Result<void> change(std::string_view command, const Json& args) = 0;
};

// One web view as the built-in web-view commands see it.
class WebviewAccess {
 public:
  virtual ~WebviewAccess() = default;
  virtual const std::string& label() const = 0;
  virtual const std::string& window_label() const = 0;
  virtual Point position() const = 0;
  virtual Extent size() const = 0;
  // Opens or closes the web view's developer tools; an error text where the host has none.
  virtual Result<void> toggle_devtools() = 0;
  virtual Result<void> change(std::string_view command, const Json& args) = 0;
};

}  // namespace weft

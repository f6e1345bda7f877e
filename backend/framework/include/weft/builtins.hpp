#pragma once
// The framework's built-in commands ("<set>:<command>"), as far as the framework owns what they
// act on. The host supplies the windows, web views and platform services through
// BuiltinEnvironment; run_builtin is called only after authorize_builtin allowed the call.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "weft/bridge.hpp"
#include "weft/invoke.hpp"
#include "weft/json.hpp"
#include "weft/permissions.hpp"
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

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Objects the framework holds for the page, by resource id.
class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<Image> image);
  std::shared_ptr<Image> image(std::uint32_t rid) const;
  bool close(std::uint32_t rid);
  std::size_t size() const { return images_.size(); }

 private:
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Image>> images_;
};

// Where an event goes: everyone, or the windows / web views of one label.
struct EventTarget {
  enum class Kind { Any, Window, Webview, App };
  Kind kind = Kind::Any;
  std::string label;
};

// Page-side listeners and the delivery of emitted events to the web views that listen.
class EventHub {
 public:
  // Hands one message (a JSON object text) to the web view of that label.
  using Deliver = std::function<void(const std::string& webview_label, const std::string& json)>;
  explicit EventHub(Deliver deliver) : deliver_(std::move(deliver)) {}

  // Registers a listener of a web view; `handler` is the page's callback id. Returns the
  // listener id.
  std::uint32_t listen(std::string event, EventTarget target, std::uint32_t handler,
                       std::string webview_label, std::string window_label);
  bool unlisten(std::string_view event, std::uint32_t id);
  // Delivers to every matching listener; `to` limits it to one target.
  void emit(std::string_view event, const Json& payload, const std::optional<EventTarget>& to);
  std::size_t listener_count() const { return listeners_.size(); }

  static bool valid_event_name(std::string_view name);

 private:
  struct Listener {
    std::uint32_t id;
    std::string event;
    EventTarget target;
    std::uint32_t handler;
    std::string webview_label;
    std::string window_label;
  };
  Deliver deliver_;
  std::uint32_t next_ = 1;
  std::vector<Listener> listeners_;
};

struct AppIdentity {
  std::string name;
  std::string version;
  std::string identifier;
};

// What the built-in commands act on, filled in by the host for one call.
struct BuiltinEnvironment {
  AppIdentity app;
  // Base directories by name ("app_data", "resource", "temp", ...).
  std::function<Result<std::string>(std::string_view name)> base_directory;
  // Decodes an encoded image (PNG, ICO, BMP, ...) into RGBA.
  std::function<Result<Image>(const std::vector<std::uint8_t>& bytes)> decode_image;
  std::function<Result<std::vector<std::uint8_t>>(const std::string& path)> read_file;
  std::vector<WindowAccess*> windows;
  std::vector<WebviewAccess*> webviews;
  WindowAccess* calling_window = nullptr;
  WebviewAccess* calling_webview = nullptr;
  EventHub* events = nullptr;
  ResourceTable* resources = nullptr;
  // The icon that windows without one of their own get.
  std::shared_ptr<Image> default_window_icon;
};

// The version of the framework, reported by "app:framework_version".
inline constexpr std::string_view kFrameworkVersion = "0.1.0";

// Runs one built-in command; the value as JSON text, or an error text.
Result<std::string> run_builtin(BuiltinEnvironment& env, const CommandKey& command,
                                const Json& args);

// The bridge's permission check: a built-in command passes only where `tables` grant it for
// the call's origin and its window or web view; the application's own commands pass (the bridge
// has already refused every call that is not from the application's origin).
PermissionCheck builtin_permission_check(const PermissionTables& tables);

// A command handler in front of the application's: built-in command names run in the framework
// with the environment the host gives for the call; every other name goes to `app_handler`.
CommandHandler route_builtins(CommandHandler app_handler,
                              std::function<BuiltinEnvironment*(const Invoke&)> environment);

}  // namespace weft

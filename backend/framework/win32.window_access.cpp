// The built-in window commands against real windows and the desktop.

#include "win32.window_access.hpp"

#include <shellscalingapi.h>

#include "win32/utf.hpp"

namespace weft::win32ui {
namespace {

// Every error text starts with "command window:" and the command's name.
std::string no_window_text(std::string_view command) {
  return "command window:" + std::string(command) + ": the window has been closed";
}

Error bad_arg(std::string_view command, std::string_view what) {
  return Error{"command window:" + std::string(command) + ": " + std::string(what)};
}

// The effective DPI divided by 96, so 144 gives 1.5. A failed query or an x DPI of 0 gives 1.0.
double scale_of_monitor(HMONITOR monitor) {
  UINT dpi_x = 96, dpi_y = 96;
  if (FAILED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) || dpi_x == 0) {
    return 1.0;
  }
  return dpi_x / 96.0;
}

// A null monitor or a failed query gives nullopt, so callers drop that monitor. Positions can be
// negative for monitors left of or above the primary one.
std::optional<MonitorInfo> info_of(HMONITOR monitor) {
  if (monitor == nullptr) return std::nullopt;
  MONITORINFOEXW mi{};
  mi.cbSize = sizeof mi;
  if (!::GetMonitorInfoW(monitor, &mi)) return std::nullopt;
  MonitorInfo out;
  out.name = win32::to_utf8(mi.szDevice);
  out.position = {mi.rcMonitor.left, mi.rcMonitor.top};
  out.size = {static_cast<std::uint32_t>(mi.rcMonitor.right - mi.rcMonitor.left),
              static_cast<std::uint32_t>(mi.rcMonitor.bottom - mi.rcMonitor.top)};
  out.work_position = {mi.rcWork.left, mi.rcWork.top};
  out.work_size = {static_cast<std::uint32_t>(mi.rcWork.right - mi.rcWork.left),
                   static_cast<std::uint32_t>(mi.rcWork.bottom - mi.rcWork.top)};
  out.scale_factor = scale_of_monitor(monitor);
  return out;
}

Extent extent_of(const RECT& r) {
  return {static_cast<std::uint32_t>(r.right - r.left),
          static_cast<std::uint32_t>(r.bottom - r.top)};
}

// This is true only when every bit in `bits` is set. WS_CAPTION is WS_BORDER | WS_DLGFRAME, so a
// window with just a border reports undecorated.
bool has_style(HWND hwnd, LONG_PTR bits) {
  return (::GetWindowLongPtrW(hwnd, GWL_STYLE) & bits) == bits;
}

// Expects {"value": bool}. Arguments that are not an object, a missing key and a non-boolean value
// all give the same error.
Result<bool> flag_arg(std::string_view command, const Json& args) {
  const auto it = args.is_object() ? args.find("value") : args.end();
  if (it == args.end() || !it->is_boolean())
    return bad_arg(command, "argument value must be a boolean");
  return it->get<bool>();
}

// Both named members must be numbers; integers are accepted and read as double.
Result<std::pair<double, double>> pair_arg(std::string_view command, const Json& args,
                                           const char* a, const char* b) {
  if (!args.is_object()) return bad_arg(command, "the arguments must be an object");
  const auto ia = args.find(a);
  const auto ib = args.find(b);
  if (ia == args.end() || ib == args.end() || !ia->is_number() || !ib->is_number()) {
    return bad_arg(command, std::string("arguments ") + a + " and " + b + " must be numbers");
  }
  return std::pair{ia->get<double>(), ib->get<double>()};
}

// SWP_FRAMECHANGED makes Windows recompute the frame for the new style, without moving, sizing,
// reordering or activating the window.
void set_style_bit(HWND hwnd, LONG_PTR bits, bool on) {
  LONG_PTR style = ::GetWindowLongPtrW(hwnd, GWL_STYLE);
  style = on ? (style | bits) : (style & ~bits);
  ::SetWindowLongPtrW(hwnd, GWL_STYLE, style);
  ::SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

}  // namespace

// The callback appends to the vector passed through LPARAM and skips monitors whose info cannot be
// read. Returning TRUE keeps the enumeration going.
std::vector<MonitorInfo> desktop_monitors() {
  std::vector<MonitorInfo> out;
  ::EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
        if (auto info = info_of(monitor)) {
          reinterpret_cast<std::vector<MonitorInfo>*>(data)->push_back(std::move(*info));
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

std::optional<MonitorInfo> primary_desktop_monitor() {
  // The primary monitor is the one that holds the origin of the virtual screen.
  return info_of(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

std::optional<MonitorInfo> desktop_monitor_at(double x, double y) {
  // Coordinates are truncated toward zero. A point on no monitor gives nullopt, not the nearest
  // monitor.
  const POINT p{static_cast<LONG>(x), static_cast<LONG>(y)};
  return info_of(::MonitorFromPoint(p, MONITOR_DEFAULTTONULL));
}

Point desktop_cursor_position() {
  POINT p{};
  // If the cursor cannot be read, the result is a default-constructed Point.
  if (!::GetCursorPos(&p)) return {};
  return {p.x, p.y};
}

WindowState NativeWindowAccess::state() const {
  WindowState s;
  HWND hwnd = window_.hwnd();
  // A closed window reports invisible and disabled; every other field keeps its default.
  if (hwnd == nullptr) {
    s.visible = false;
    s.enabled = false;
    return s;
  }
  const UINT dpi = ::GetDpiForWindow(hwnd);
  // For example, 120 dpi gives 1.25; 0 falls back to 1.0.
  s.scale_factor = dpi == 0 ? 1.0 : dpi / 96.0;
  RECT outer{};
  ::GetWindowRect(hwnd, &outer);
  s.outer_position = {outer.left, outer.top};
  s.outer_size = extent_of(outer);
  RECT client{};
  ::GetClientRect(hwnd, &client);
  // Mapping the client origin to the screen gives the inner position, which differs from the outer
  // one by the frame and caption.
  POINT origin{0, 0};
  ::ClientToScreen(hwnd, &origin);
  s.inner_position = {origin.x, origin.y};
  s.inner_size = extent_of(client);
  s.minimized = ::IsIconic(hwnd) != FALSE;
  s.maximized = ::IsZoomed(hwnd) != FALSE;
  s.focused = ::GetForegroundWindow() == hwnd;
  s.decorated = has_style(hwnd, WS_CAPTION);
  s.resizable = has_style(hwnd, WS_THICKFRAME);
  s.maximizable = has_style(hwnd, WS_MAXIMIZEBOX);
  s.minimizable = has_style(hwnd, WS_MINIMIZEBOX);
  const UINT close_state = ::GetMenuState(::GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND);
  // GetMenuState returns -1 when the menu has no Close item, and that counts as closable.
  s.closable =
      close_state == static_cast<UINT>(-1) || (close_state & (MF_DISABLED | MF_GRAYED)) == 0;
  s.visible = ::IsWindowVisible(hwnd) != FALSE;
  s.enabled = ::IsWindowEnabled(hwnd) != FALSE;
  s.always_on_top = (::GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  // Full screen: no caption, and the window covers its monitor.
  if (!s.decorated) {
    // Compared with the monitor's whole rectangle, not its work area, and only for windows without
    // a caption.
    if (auto m = info_of(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST))) {
      s.fullscreen = s.outer_position.x == m->position.x && s.outer_position.y == m->position.y &&
                     s.outer_size.width == m->size.width && s.outer_size.height == m->size.height;
    }
  }
  // The buffer has room for the terminating null and is then cut to the count actually copied,
  // which can be shorter if the title changed in between.
  const int length = ::GetWindowTextLengthW(hwnd);
  std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
  title.resize(static_cast<std::size_t>(::GetWindowTextW(hwnd, title.data(), length + 1)));
  s.title = win32::to_utf8(title);
  s.native_window_handle = reinterpret_cast<std::uintptr_t>(hwnd);
  s.native_instance_handle = static_cast<std::uint64_t>(::GetWindowLongPtrW(hwnd, GWLP_HINSTANCE));
  return s;
}

std::optional<MonitorInfo> NativeWindowAccess::current_monitor() const {
  if (window_.hwnd() == nullptr) return std::nullopt;
  return info_of(::MonitorFromWindow(window_.hwnd(), MONITOR_DEFAULTTONEAREST));
}

void NativeWindowAccess::toggle_maximize() {
  // A maximized window is restored. Any other window, including a minimized one, is maximized.
  if (HWND hwnd = window_.hwnd()) ::ShowWindow(hwnd, ::IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE);
}

// The show commands are looked up first, then the named commands; any other name fails as
// unavailable on this platform.
Result<void> NativeWindowAccess::change(std::string_view command, const Json& args) {
  HWND hwnd = window_.hwnd();
  if (hwnd == nullptr) return Error{no_window_text(command)};
  struct Show {
    std::string_view command;
    int show;
  };
  // Both unminimize and unmaximize map to SW_RESTORE.
  static constexpr Show kShows[] = {
      {"show", SW_SHOW},          {"hide", SW_HIDE},         {"minimize", SW_MINIMIZE},
      {"unminimize", SW_RESTORE}, {"maximize", SW_MAXIMIZE}, {"unmaximize", SW_RESTORE},
  };
  for (const auto& s : kShows) {
    if (s.command == command) {
      ::ShowWindow(hwnd, s.show);
      return {};
    }
  }
  if (command == "toggle_maximize") {
    toggle_maximize();
    return {};
  }
  if (command == "close") {
    ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
    return {};
  }
  if (command == "set_focus") {
    ::SetForegroundWindow(hwnd);
    return {};
  }
  if (command == "set_title") {
    const auto it = args.is_object() ? args.find("title") : args.end();
    if (it == args.end() || !it->is_string())
      return bad_arg(command, "argument title must be a string");
    if (!::SetWindowTextW(hwnd, win32::to_wide(it->get_ref<const std::string&>()).c_str())) {
      return bad_arg(command, "the title could not be set");
    }
    return {};
  }
  if (command == "set_size") {
    auto size = pair_arg(command, args, "width", "height");
    if (!size) return Error{std::move(size).error()};
    const auto [w, h] = size.value();
    // Accepts 1 to 100000 logical pixels. For example, 800x600 at 144 dpi becomes a 1200x900
    // client area, grown by the frame of the window's current styles.
    if (w < 1 || h < 1 || w > 100000 || h > 100000)
      return bad_arg(command, "the size is out of range");
    const UINT dpi = ::GetDpiForWindow(hwnd);
    RECT r{0, 0, scale_for_dpi(w, dpi), scale_for_dpi(h, dpi)};
    ::AdjustWindowRectExForDpi(&r, static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                               static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), dpi);
    ::SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return {};
  }
  if (command == "set_position") {
    auto pos = pair_arg(command, args, "x", "y");
    if (!pos) return Error{std::move(pos).error()};
    const auto [x, y] = pos.value();
    // Unlike set_size, the position is taken as physical screen pixels, not scaled by DPI, and
    // truncated to int.
    if (x < -1e6 || y < -1e6 || x > 1e6 || y > 1e6)
      return bad_arg(command, "the position is out of range");
    ::SetWindowPos(hwnd, nullptr, static_cast<int>(x), static_cast<int>(y), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return {};
  }
  if (command == "center") {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    RECT r{};
    if (!::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &mi) ||
        !::GetWindowRect(hwnd, &r)) {
      return bad_arg(command, "the window's monitor is unknown");
    }
    // The outer rectangle is centered in the nearest monitor's work area; a work area 0 to 1920
    // wide and a 1000-wide window give a left edge of 460.
    const RECT& work = mi.rcWork;
    ::SetWindowPos(hwnd, nullptr, work.left + ((work.right - work.left) - (r.right - r.left)) / 2,
                   work.top + ((work.bottom - work.top) - (r.bottom - r.top)) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return {};
  }
  if (command == "set_resizable") {
    auto on = flag_arg(command, args);
    if (!on) return Error{std::move(on).error()};
    set_style_bit(hwnd, WS_THICKFRAME, on.value());
    return {};
  }
  if (command == "set_always_on_top") {
    auto on = flag_arg(command, args);
    if (!on) return Error{std::move(on).error()};
    ::SetWindowPos(hwnd, on.value() ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return {};
  }
  return Error{"command window:" + std::string(command) + " is not available on this platform"};
}

// The state comes only from the configuration, for a window that a browser shows. Logical sizes
// serve as both inner and outer size, and a position is set only when both x and y are given.
ConfiguredWindowAccess::ConfiguredWindowAccess(const WindowConfig& c) : label_(c.label) {
  state_.title = c.title;
  // The cast drops any fractional part of the configured size.
  const auto w = static_cast<std::uint32_t>(c.width);
  const auto h = static_cast<std::uint32_t>(c.height);
  state_.inner_size = {w, h};
  state_.outer_size = {w, h};
  if (c.x && c.y) {
    state_.inner_position = {static_cast<std::int32_t>(*c.x), static_cast<std::int32_t>(*c.y)};
    state_.outer_position = state_.inner_position;
  }
  state_.fullscreen = c.fullscreen;
  state_.maximized = c.maximized;
  state_.focused = c.focus;
  state_.decorated = c.decorations;
  state_.resizable = c.resizable;
  state_.maximizable = c.maximizable;
  state_.minimizable = c.minimizable;
  state_.closable = c.closable;
  state_.visible = c.visible;
  state_.always_on_top = c.always_on_top;
  if (c.theme) state_.theme = *c.theme == Theme::dark ? "dark" : "light";
}

// Every change fails here, whatever the command or its arguments.
Result<void> ConfiguredWindowAccess::change(std::string_view command, const Json&) {
  return Error{"command window:" + std::string(command) +
               " is not available here: a browser shows this window"};
}

}  // namespace weft::win32ui

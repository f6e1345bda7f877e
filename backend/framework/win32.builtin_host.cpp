// The built-in commands' view of a Win32 host.

#include "weft/win32.builtin_host.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "weft/app.hpp"
#include "win32/utf.hpp"

namespace weft::win32ui {
namespace {

// Converts DPI to a factor of the 96-DPI baseline: the window's own DPI when a handle is given,
// the system DPI otherwise. A reading of zero counts as 96, so 144 DPI gives 1.5 and a failed
// lookup gives 1.0.
double scale_of(HWND hwnd) {
  const UINT dpi = hwnd != nullptr ? ::GetDpiForWindow(hwnd) : ::GetDpiForSystem();
  return (dpi == 0 ? 96 : dpi) / 96.0;
}

// Width and height are right minus left and bottom minus top, so RECT {10, 20, 110, 70} gives
// 100x50.
Extent extent_of(const RECT& r) {
  return Extent{static_cast<std::uint32_t>(r.right - r.left),
                static_cast<std::uint32_t>(r.bottom - r.top)};
}

// A null monitor or a failed query gives nullopt, which is how the point lookup reports a point
// outside every screen. cbSize must be set first so the call fills the extended structure that
// holds the device name. The scale is the system's, not the monitor's own.
std::optional<MonitorInfo> monitor_info(HMONITOR monitor) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !::GetMonitorInfoW(monitor, &info)) return std::nullopt;
  MonitorInfo m;
  m.name = win32::to_utf8(info.szDevice);
  m.position = {info.rcMonitor.left, info.rcMonitor.top};
  m.size = extent_of(info.rcMonitor);
  m.work_position = {info.rcWork.left, info.rcWork.top};
  m.work_size = extent_of(info.rcWork);
  m.scale_factor = scale_of(nullptr);
  return m;
}

// Callback of EnumDisplayMonitors: the LPARAM is the vector that monitors() passes in. A monitor
// whose details cannot be read is skipped, and returning TRUE keeps the enumeration going.
BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM out) {
  if (auto m = monitor_info(monitor))
    reinterpret_cast<std::vector<MonitorInfo>*>(out)->push_back(*m);
  return TRUE;
}

// For "window" and "set_title" the message reads "command window:set_title is not carried out by
// this host".
Error unchanged(std::string_view what, std::string_view command) {
  return Error{"command " + std::string(what) + ":" + std::string(command) +
               " is not carried out by this host"};
}

}  // namespace

WindowState NativeWindowAccess::state() const {
  WindowState s;
  if (hwnd_ == nullptr) return s;
  s.scale_factor = scale_of(hwnd_);
  RECT outer{};
  ::GetWindowRect(hwnd_, &outer);
  RECT client{};
  ::GetClientRect(hwnd_, &client);
  // The inner position is the client area's origin mapped to screen coordinates; the outer one is
  // the frame's top-left corner.
  POINT origin{0, 0};
  ::ClientToScreen(hwnd_, &origin);
  s.inner_position = {origin.x, origin.y};
  s.outer_position = {outer.left, outer.top};
  s.inner_size = extent_of(client);
  s.outer_size = extent_of(outer);
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_EXSTYLE));
  s.minimized = ::IsIconic(hwnd_) != FALSE;
  s.maximized = ::IsZoomed(hwnd_) != FALSE;
  s.focused = ::GetForegroundWindow() == hwnd_;
  s.decorated = (style & WS_CAPTION) == WS_CAPTION;
  s.resizable = (style & WS_THICKFRAME) != 0;
  s.maximizable = (style & WS_MAXIMIZEBOX) != 0;
  s.minimizable = (style & WS_MINIMIZEBOX) != 0;
  // GetMenuState gives (UINT)-1 when the system menu has no close item. The window counts as
  // closable only when the item exists and is neither disabled nor grayed.
  const UINT close = ::GetMenuState(::GetSystemMenu(hwnd_, FALSE), SC_CLOSE, MF_BYCOMMAND);
  s.closable = close != static_cast<UINT>(-1) && (close & (MF_DISABLED | MF_GRAYED)) == 0;
  s.visible = ::IsWindowVisible(hwnd_) != FALSE;
  s.enabled = ::IsWindowEnabled(hwnd_) != FALSE;
  s.always_on_top = (ex_style & WS_EX_TOPMOST) != 0;
  // The buffer holds the title plus its terminator. It then shrinks to the count actually copied,
  // which can be shorter if the title changed between the two calls.
  const int length = ::GetWindowTextLengthW(hwnd_);
  std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
  title.resize(static_cast<std::size_t>(::GetWindowTextW(hwnd_, title.data(), length + 1)));
  s.title = win32::to_utf8(title);
  s.native_window_handle = reinterpret_cast<std::uintptr_t>(hwnd_);
  s.native_instance_handle = reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr));
  return s;
}

std::vector<MonitorInfo> NativeWindowAccess::monitors() const {
  std::vector<MonitorInfo> out;
  ::EnumDisplayMonitors(nullptr, nullptr, &collect_monitor, reinterpret_cast<LPARAM>(&out));
  return out;
}

std::optional<MonitorInfo> NativeWindowAccess::current_monitor() const {
  if (hwnd_ == nullptr) return std::nullopt;
  // The nearest monitor is taken, so a window lying off every screen still gets one.
  return monitor_info(::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST));
}

std::optional<MonitorInfo> NativeWindowAccess::primary_monitor() const {
  return monitor_info(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

std::optional<MonitorInfo> NativeWindowAccess::monitor_from_point(double x, double y) const {
  // Coordinates are truncated toward zero; a point outside every monitor yields nullopt.
  const POINT p{static_cast<LONG>(x), static_cast<LONG>(y)};
  return monitor_info(::MonitorFromPoint(p, MONITOR_DEFAULTTONULL));
}

Point NativeWindowAccess::cursor_position() const {
  POINT p{};
  ::GetCursorPos(&p);
  return {p.x, p.y};
}

void NativeWindowAccess::toggle_maximize() {
  if (hwnd_ != nullptr) ::ShowWindow(hwnd_, ::IsZoomed(hwnd_) ? SW_RESTORE : SW_MAXIMIZE);
}

Result<void> NativeWindowAccess::change(std::string_view command, const Json&) {
  return unchanged("window", command);
}

Extent NativeWebviewAccess::size() const {
  RECT client{};
  if (parent_ != nullptr) ::GetClientRect(parent_, &client);
  return extent_of(client);
}

Result<void> NativeWebviewAccess::change(std::string_view command, const Json&) {
  return unchanged("webview", command);
}

HostBuiltins::HostBuiltins(App& app, EventHub::Deliver deliver)
    : app_(app), deliverable_(static_cast<bool>(deliver)), events_(std::move(deliver)) {
  const AppConfig& config = app_.handle().config();
  env_.app = {config.product_name, config.version, config.identifier};
  // The lambda captures this, so env_ must not be used once this object is gone. The result starts
  // as the error, so a name not listed below returns it.
  env_.base_directory = [this](std::string_view name) -> Result<std::string> {
    const PathResolver& paths = app_.handle().path();
    Result<std::filesystem::path> dir = Error{"unknown base directory " + std::string(name)};
    if (name == "app_data")
      dir = paths.app_data_dir();
    else if (name == "app_local_data")
      dir = paths.app_local_data_dir();
    else if (name == "resource")
      dir = paths.resource_dir();
    else if (name == "temp")
      dir = std::filesystem::temp_directory_path();
    else if (name == "current")
      dir = std::filesystem::current_path();
    if (!dir) return Error{dir.error()};
    return win32::to_utf8(dir.value().wstring());
  };
  env_.read_file = [](const std::string& path) -> Result<std::vector<std::uint8_t>> {
    std::ifstream in(std::filesystem::path(win32::to_wide(path)), std::ios::binary);
    if (!in) return Error{"the file " + path + " could not be read"};
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  // Without a way to reach the page (the loopback host), events are not offered.
  env_.events = deliverable_ ? &events_ : nullptr;
  env_.resources = &resources_;
}

BuiltinEnvironment* HostBuiltins::environment(const Invoke& call) {
  // env_ is rebuilt in place on each call, so every caller gets the same pointer and the next call
  // replaces what it points to. The calling window and web view are matched by label. With
  // duplicate labels the last match wins; with no match they stay null.
  env_.windows.assign(windows_.begin(), windows_.end());
  env_.webviews.assign(webviews_.begin(), webviews_.end());
  env_.calling_window = nullptr;
  env_.calling_webview = nullptr;
  for (auto* w : windows_) {
    if (w->label() == call.window_label) env_.calling_window = w;
  }
  for (auto* w : webviews_) {
    if (w->label() == call.webview_label) env_.calling_webview = w;
  }
  return &env_;
}

}  // namespace weft::win32ui

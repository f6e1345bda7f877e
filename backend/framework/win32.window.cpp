// Top-level windows of the application.

#include "win32.window.hpp"

#include <cstring>
#include <vector>

#include "win32/utf.hpp"
#include "win32/win32.error.hpp"

namespace weft::win32ui {
namespace {

// This name is registered once per process; create accepts ERROR_CLASS_ALREADY_EXISTS, so every
// later window reuses the same class.
constexpr wchar_t kClassName[] = L"weft.window";

Error unsupported(const char* setting) {
  return Error{std::string("the window setting \"") + setting +
               "\" is not supported by this framework on Windows"};
}

// The outer window size for a client size at a DPI.
SIZE outer_size(double width, double height, DWORD style, DWORD ex_style, UINT dpi) {
  // The client size is scaled to physical pixels and then grown by the frame and caption of the
  // style at that DPI; for example, 800x600 at 144 dpi is 1200x900 before the frame is added.
  RECT r{0, 0, scale_for_dpi(width, dpi), scale_for_dpi(height, dpi)};
  ::AdjustWindowRectExForDpi(&r, style, FALSE, ex_style, dpi);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

}  // namespace

int scale_for_dpi(double logical, UINT dpi) noexcept {
  // Adding 0.5 and truncating rounds positive values half up: 101 logical at 120 dpi is 126.25 +
  // 0.5, giving 126. Negative values truncate toward zero: -10 at 144 dpi is -15 + 0.5 = -14.5,
  // giving -14.
  return static_cast<int>(logical * dpi / 96.0 + 0.5);
}

Result<win32::UniqueIcon> icon_from_rgba(std::span<const std::uint8_t> rgba, int width,
                                         int height) {
  // Four bytes per pixel are required exactly, so a 16x16 icon needs 1024 bytes. The products are
  // taken in size_t so that large sizes cannot overflow int.
  if (width <= 0 || height <= 0 ||
      rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
    return Error{"the window icon's pixels do not match its size"};
  }
  // A 32-bit section with explicit channel masks, so that the alpha byte is kept as alpha.
  BITMAPV5HEADER bi{};
  bi.bV5Size = sizeof bi;
  bi.bV5Width = width;
  bi.bV5Height = -height;  // top-down rows
  bi.bV5Planes = 1;
  bi.bV5BitCount = 32;
  bi.bV5Compression = BI_BITFIELDS;
  bi.bV5RedMask = 0x00FF0000;
  bi.bV5GreenMask = 0x0000FF00;
  bi.bV5BlueMask = 0x000000FF;
  bi.bV5AlphaMask = 0xFF000000;
  // The screen DC is needed only by CreateDIBSection and is released right after it, whether or
  // not the section was made.
  HDC screen = ::GetDC(nullptr);
  void* bits = nullptr;
  win32::UniqueBitmap color(::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&bi),
                                               DIB_RGB_COLORS, &bits, nullptr, 0));
  ::ReleaseDC(nullptr, screen);
  if (!color) return Error{"the window icon could not be made: " + win32::last_error_text()};
  auto* out = static_cast<std::uint8_t*>(bits);
  // Each pixel's red and blue bytes are swapped, because the masks place blue in the lowest byte.
  // Alpha is copied unchanged.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {  // RGBA to BGRA
    out[i + 0] = rgba[i + 2];
    out[i + 1] = rgba[i + 1];
    out[i + 2] = rgba[i + 0];
    out[i + 3] = rgba[i + 3];
  }
  // The mask is ignored for 32-bit icons with alpha, but must exist.
  std::vector<std::uint8_t> mask_bits(static_cast<std::size_t>((width + 15) / 16 * 2) * height, 0);
  // Monochrome rows are padded to 16-bit boundaries, so a width of 20 gives (20 + 15) / 16 * 2 = 4
  // zeroed bytes per row.
  const win32::UniqueBitmap mask(::CreateBitmap(width, height, 1, 1, mask_bits.data()));
  ICONINFO ii{};
  ii.fIcon = TRUE;
  ii.hbmColor = color.get();
  ii.hbmMask = mask.get();
  // The icon holds copies of both bitmaps.
  win32::UniqueIcon icon(mask ? ::CreateIconIndirect(&ii) : nullptr);
  // A failed mask bitmap skips CreateIconIndirect and lands here with the same message as a failed
  // icon.
  if (!icon) return Error{"the window icon could not be made: " + win32::last_error_text()};
  return icon;
}

// The checks run in a fixed order, so only the first unsupported setting is named; the size is
// checked after every feature.
Result<void> check_window_config(const WindowConfig& c) {
  if (c.fullscreen) return unsupported("fullscreen");
  if (c.transparent) return unsupported("transparent");
  if (c.always_on_bottom) return unsupported("alwaysOnBottom");
  if (!c.focusable) return unsupported("focusable");
  if (c.theme) return unsupported("theme");
  if (!c.shadow) return unsupported("shadow");
  if (c.window_effects) return unsupported("windowEffects");
  if (c.parent) return unsupported("parent");
  if (c.width <= 0 || c.height <= 0) return Error{"the window \"" + c.label + "\" has no size"};
  return {};
}

// hwnd_ stays null until WM_NCCREATE, in window_proc, sets it while CreateWindowExW is still
// running.
Window::Window(const WindowConfig& config, EventLoop& loop) : loop_(loop), label_(config.label) {}

// DestroyWindow leads to WM_NCDESTROY, which clears hwnd_ and runs on_destroyed and the loop's
// window_closed. A window that has already been destroyed has a null hwnd_ and is skipped.
Window::~Window() {
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
}

Result<std::unique_ptr<Window>> Window::create(const WindowConfig& config, EventLoop& loop,
                                               HICON icon) {
  if (auto ok = check_window_config(config); !ok) return Error{ok.error()};

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &Window::window_proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kClassName;
  if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return Error{"the window class could not be registered: " + win32::last_error_text()};
  }

  // The object must exist before the native window, because w.get() is passed as the creation
  // parameter that window_proc stores on WM_NCCREATE.
  std::unique_ptr<Window> w(new Window(config, loop));
  // An undecorated window is a popup with no caption or frame, but it keeps its system menu and
  // minimize box.
  DWORD style = config.decorations ? WS_OVERLAPPEDWINDOW : (WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX);
  if (!config.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME);
  // A window that cannot be resized also loses its maximize box, whatever maximizable says.
  if (!config.resizable || !config.maximizable) style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
  if (!config.minimizable) style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
  DWORD ex_style = 0;
  if (config.always_on_top) ex_style |= WS_EX_TOPMOST;
  if (config.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;
  w->style_ = style;
  w->ex_style_ = ex_style;
  // Zero means no limit; handle only applies limits greater than zero.
  w->min_width_ = config.min_width.value_or(0);
  w->min_height_ = config.min_height.value_or(0);
  w->max_width_ = config.max_width.value_or(0);
  w->max_height_ = config.max_height.value_or(0);

  // The system DPI is used at creation. A move to a monitor with another DPI is then handled by
  // WM_DPICHANGED.
  const UINT dpi = ::GetDpiForSystem();
  const SIZE size = outer_size(config.width, config.height, style, ex_style, dpi);
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  // Both coordinates are needed, or the window falls back to centering or default placement.
  // Centering uses the primary work area and the whole outer size; for example, a 1000-pixel
  // window in a 1920-pixel work area gets x = 460.
  if (config.x && config.y) {
    x = scale_for_dpi(*config.x, dpi);
    y = scale_for_dpi(*config.y, dpi);
  } else if (config.center) {
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    x = work.left + ((work.right - work.left) - size.cx) / 2;
    y = work.top + ((work.bottom - work.top) - size.cy) / 2;
  }

  const std::wstring title = win32::to_wide(config.title);
  HWND hwnd = ::CreateWindowExW(ex_style, kClassName, title.c_str(), style, x, y, size.cx, size.cy,
                                nullptr, nullptr, wc.hInstance, w.get());
  if (hwnd == nullptr) {
    return Error{"the window \"" + config.label +
                 "\" could not be created: " + win32::last_error_text()};
  }
  if (icon != nullptr) {
    ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  // This only greys the Close item of the system menu; NativeWindowAccess::state reads the same
  // item to report closable.
  if (!config.closable) {
    ::EnableMenuItem(::GetSystemMenu(hwnd, FALSE), SC_CLOSE,
                     MF_BYCOMMAND | MF_DISABLED | MF_GRAYED);
  }
  if (config.content_protected) ::SetWindowDisplayAffinity(hwnd, WDA_MONITOR);
  // A hidden window that should be maximized is maximized and then hidden again, so a later show
  // keeps the maximized placement. Without focus, a normal window is shown without activation, but
  // a maximized one still uses SW_SHOWMAXIMIZED.
  if (config.visible) {
    int show = config.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    if (!config.focus) show = config.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNOACTIVATE;
    ::ShowWindow(hwnd, show);
    ::UpdateWindow(hwnd);
  } else if (config.maximized) {
    ::ShowWindow(hwnd, SW_MAXIMIZE);
    ::ShowWindow(hwnd, SW_HIDE);
  }
  return w;
}

LRESULT CALLBACK Window::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_NCCREATE is where the creation parameter arrives. Storing the pointer in GWLP_USERDATA lets
  // later messages find the object, and window_opened is counted here, matched by window_closed on
  // WM_NCDESTROY.
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    self->loop_.window_opened();
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  // Messages that arrive before the pointer is stored, or after WM_NCDESTROY clears it, go
  // straight to DefWindowProcW.
  auto* self = reinterpret_cast<Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // WM_GETMINMAXINFO comes before WM_NCCREATE; the default limits serve for it.
  if (self == nullptr) return ::DefWindowProcW(hwnd, msg, wp, lp);
  return self->handle(msg, wp, lp);
}

LRESULT Window::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      // Limits are converted at the window's current DPI, so they follow it to another monitor.
      // Only the nonzero axes replace the system's defaults.
      const UINT dpi = ::GetDpiForWindow(hwnd_);
      if (min_width_ > 0 || min_height_ > 0) {
        const SIZE s = outer_size(min_width_, min_height_, style_, ex_style_, dpi);
        if (min_width_ > 0) info->ptMinTrackSize.x = s.cx;
        if (min_height_ > 0) info->ptMinTrackSize.y = s.cy;
      }
      if (max_width_ > 0 || max_height_ > 0) {
        const SIZE s = outer_size(max_width_, max_height_, style_, ex_style_, dpi);
        if (max_width_ > 0) info->ptMaxTrackSize.x = s.cx;
        if (max_height_ > 0) info->ptMaxTrackSize.y = s.cy;
      }
      return 0;
    }
    case WM_SIZE:
      // The client rectangle starts at 0,0, so its right and bottom edges are the width and
      // height.
      if (on_resized) {
        RECT client{};
        ::GetClientRect(hwnd_, &client);
        on_resized(client);
      }
      return 0;
    case WM_MOVE:
    // After the callback this breaks rather than returns, so DefWindowProcW still handles the
    // move.
    case WM_MOVING:
      if (on_moved) on_moved();
      break;
    case WM_DPICHANGED: {
      // lParam carries the rectangle that Windows suggests for the new DPI; applying it keeps the
      // window's logical size.
      const auto* suggested = reinterpret_cast<const RECT*>(lp);
      ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_NCDESTROY: {
      // The handle and user data are cleared before the callbacks, so the destructor does not
      // destroy the window again and any later message gets default handling. The saved handle is
      // still passed to DefWindowProcW.
      HWND hwnd = hwnd_;
      hwnd_ = nullptr;
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      if (on_destroyed) on_destroyed();
      loop_.window_closed();
      return ::DefWindowProcW(hwnd, msg, wp, lp);
    }
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace weft::win32ui

#pragma once
// A top-level Win32 window made from a window's configuration.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "weft/config.hpp"
#include "weft/result.hpp"
#include "win32.event_loop.hpp"
#include "win32/win32.handle.hpp"

namespace weft::win32ui {

// An icon from straight (not premultiplied) 8-bit RGBA pixels, rows top to bottom.
Result<win32::UniqueIcon> icon_from_rgba(std::span<const std::uint8_t> rgba, int width, int height);

// Fails, naming the setting, when the configuration asks for a window feature that this
// framework does not offer, so that no setting is silently ignored.
Result<void> check_window_config(const WindowConfig& config);

// Logical pixels to physical pixels at a DPI.
int scale_for_dpi(double logical, UINT dpi) noexcept;

class Window {
 public:
  // Creates (and, when the configuration says so, shows) the window on the loop's thread. The
  // loop's window count covers it until it is destroyed.
  static Result<std::unique_ptr<Window>> create(const WindowConfig& config, EventLoop& loop,
                                                HICON icon);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  HWND hwnd() const noexcept { return hwnd_; }
  const std::string& label() const noexcept { return label_; }

  // Called with the new client rectangle whenever the client area changes size.
  std::function<void(const RECT&)> on_resized;
  // Called when the window moves, so that hosted content can follow it.
  std::function<void()> on_moved;
  // Called once when the window is being destroyed.
  std::function<void()> on_destroyed;

 private:
  Window(const WindowConfig& config, EventLoop& loop);
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);

  HWND hwnd_ = nullptr;
  EventLoop& loop_;
  std::string label_;
  DWORD style_ = 0;
  DWORD ex_style_ = 0;
  double min_width_ = 0, min_height_ = 0, max_width_ = 0, max_height_ = 0;
};

}  // namespace weft::win32ui

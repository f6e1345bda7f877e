#pragma once
// The event loop of the main thread: Win32 messages, tasks posted from any thread, the
// "ready" moment at which the first windows are created, and the end once the last window of
// the application has been destroyed.

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

#include "weft/result.hpp"

namespace weft::win32ui {

class EventLoop {
 public:
  using Task = std::function<void()>;

  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop();

  // Makes the loop's message window on the calling thread, which becomes the main thread.
  Result<void> open();

  // Runs until the last window has been destroyed (or quit() is called); the exit code that
  // was posted with the quit. `on_ready` runs once on the loop, as its first message.
  int run(Task on_ready);

  // Runs `task` on the main thread, after the tasks posted before it. Safe from any thread,
  // also from inside a modal loop (moving or sizing a window).
  void post(Task task);

  // Counting of the application's top-level windows: when the count drops back to zero the
  // loop ends with exit code 0.
  void window_opened() noexcept { ++windows_; }
  void window_closed() noexcept;

  void quit(int exit_code);

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void drain();

  HWND hwnd_ = nullptr;
  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool wake_pending_ = false;
  int windows_ = 0;
};

}  // namespace weft::win32ui

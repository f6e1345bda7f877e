// The main thread's event loop.

#include "win32.event_loop.hpp"

#include "win32/win32.error.hpp"

namespace weft::win32ui {
namespace {

// A private message that tells the message window to run the queued tasks.
constexpr UINT kWakeMessage = WM_APP + 1;
constexpr wchar_t kClassName[] = L"weft.event-loop";

}  // namespace

EventLoop::~EventLoop() {
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
}

Result<void> EventLoop::open() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &EventLoop::window_proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = kClassName;
  // A second registration fails with ERROR_CLASS_ALREADY_EXISTS, which is accepted, so every loop
  // of the process shares the class.
  if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return Error{"the event loop could not be set up: " + win32::last_error_text()};
  }
  // HWND_MESSAGE makes a message-only window. this is passed as the creation parameter so
  // window_proc can find the loop.
  hwnd_ = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                            this);
  if (hwnd_ == nullptr) {
    return Error{"the event loop could not be set up: " + win32::last_error_text()};
  }
  return {};
}

LRESULT CALLBACK EventLoop::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_NCCREATE carries the creation parameter; messages before it find no loop and go to
  // DefWindowProcW.
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<EventLoop*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == kWakeMessage && self != nullptr) {
    self->drain();
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

void EventLoop::post(Task task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // Only the first post since the last drain sends a message. drain lowers the flag under the
    // lock before running its batch, so a task posted during the batch wakes the loop again.
    wake = !wake_pending_;
    wake_pending_ = true;
  }
  if (wake) ::PostMessageW(hwnd_, kWakeMessage, 0, 0);
}

void EventLoop::drain() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    // Tasks run outside the lock, so they can post further tasks.
    batch.swap(tasks_);
    wake_pending_ = false;
  }
  for (auto& task : batch) task();
}

void EventLoop::window_closed() noexcept {
  // The count is checked first, so an unmatched close neither goes negative nor quits.
  if (windows_ > 0 && --windows_ == 0) ::PostQuitMessage(0);
}

void EventLoop::quit(int exit_code) { ::PostQuitMessage(exit_code); }

int EventLoop::run(Task on_ready) {
  // The ready moment is the loop's first message: windows are created from inside the loop.
  post(std::move(on_ready));
  MSG msg;
  for (;;) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    // GetMessageW gives 0 on WM_QUIT, whose wParam carries the posted exit code, and -1 on error.
    if (got == 0) return static_cast<int>(msg.wParam);
    if (got == -1) return 1;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

}  // namespace weft::win32ui

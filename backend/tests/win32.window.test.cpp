// Window "main" of the client's configuration, made by the framework's event loop: its size,
// title, limits and buttons, and the end of the loop once the last window is gone.

#include "weft/win32.window.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "context.hpp"
#include "weft/win32.event_loop.hpp"
#include "win32/utf.hpp"

namespace {

const weft::WindowConfig& main_window_config() {
  static const weft::ApplicationContext context = talvo_windows::build_context();
  for (const auto& w : context.config.windows) {
    if (w.label == "main") return w;
  }
  throw std::runtime_error("no window \"main\" in the configuration");
}

SIZE client_size(HWND hwnd) {
  RECT r{};
  ::GetClientRect(hwnd, &r);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

TEST(Window, MainOpensAtItsSizeWithItsTitleAndKeepsItsMinimum) {
  weft::win32ui::EventLoop loop;
  ASSERT_TRUE(loop.open().ok());
  std::unique_ptr<weft::win32ui::Window> window;
  bool ready_ran = false;
  const int code = loop.run([&] {
    ready_ran = true;
    auto made = weft::win32ui::Window::create(main_window_config(), loop, nullptr);
    if (!made.ok()) {
      ADD_FAILURE() << made.error();
      return loop.quit(1);
    }
    window = std::move(made).value();
    HWND hwnd = window->hwnd();
    const UINT dpi = ::GetDpiForWindow(hwnd);

    const SIZE opened = client_size(hwnd);
    EXPECT_EQ(opened.cx, weft::win32ui::scale_for_dpi(1120, dpi));
    EXPECT_EQ(opened.cy, weft::win32ui::scale_for_dpi(760, dpi));
    wchar_t title[64] = {};
    ::GetWindowTextW(hwnd, title, 64);
    EXPECT_EQ(win32::to_utf8(title), "Brenvik VPN");
    EXPECT_TRUE(::IsWindowVisible(hwnd));
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE));
    for (DWORD bit : {WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_SYSMENU, WS_CAPTION}) {
      EXPECT_EQ(style & bit, bit) << std::hex << bit;
    }
    const UINT close_state = ::GetMenuState(::GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND);
    EXPECT_EQ(close_state & (MF_DISABLED | MF_GRAYED), 0u);

    // Smaller than the minimum: held at 980 x 680.
    ::SetWindowPos(hwnd, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
    const SIZE shrunk = client_size(hwnd);
    EXPECT_EQ(shrunk.cx, weft::win32ui::scale_for_dpi(980, dpi));
    EXPECT_EQ(shrunk.cy, weft::win32ui::scale_for_dpi(680, dpi));
    // Larger is free.
    ::SetWindowPos(hwnd, nullptr, 0, 0, 1300, 900, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_GT(client_size(hwnd).cx, weft::win32ui::scale_for_dpi(1120, dpi));

    ::DestroyWindow(hwnd);
  });
  EXPECT_TRUE(ready_ran);
  EXPECT_EQ(code, 0) << "the loop ends with 0 once the last window is gone";
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->hwnd(), nullptr);
}

TEST(Window, TasksPostedFromOtherThreadsRunInOrderOnTheLoop) {
  weft::win32ui::EventLoop loop;
  ASSERT_TRUE(loop.open().ok());
  const DWORD main_thread = ::GetCurrentThreadId();
  std::vector<int> order;
  bool on_main = true;
  const int code = loop.run([&] {
    std::thread([&] {
      for (int i = 0; i < 100; ++i) {
        loop.post([&, i] {
          on_main = on_main && ::GetCurrentThreadId() == main_thread;
          order.push_back(i);
          if (i == 99) loop.quit(7);
        });
      }
    }).detach();
  });
  EXPECT_EQ(code, 7);
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(on_main);
}

TEST(Window, UnsupportedSettingsAreRefusedAndIconsAreChecked) {
  weft::WindowConfig c = main_window_config();
  c.fullscreen = true;
  const auto refused = weft::win32ui::check_window_config(c);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("fullscreen"), std::string::npos);
  EXPECT_TRUE(weft::win32ui::check_window_config(main_window_config()).ok());

  std::vector<std::uint8_t> pixels(32 * 32 * 4, 0x80);
  auto icon = weft::win32ui::icon_from_rgba(pixels, 32, 32);
  ASSERT_TRUE(icon.ok()) << icon.error();
  ICONINFO info{};
  ASSERT_TRUE(::GetIconInfo(icon.value().get(), &info));
  BITMAP bm{};
  ::GetObjectW(info.hbmColor, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 32);
  EXPECT_EQ(bm.bmHeight, 32);
  ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);
  EXPECT_FALSE(weft::win32ui::icon_from_rgba(pixels, 16, 16).ok());
}

}  // namespace

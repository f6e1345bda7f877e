// Window "main" of the client's configuration, made by the framework's event loop: its size,
// title, limits and buttons, and the end of the loop once the last window is gone.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "bridge.hpp"
#include "builtin_host.hpp"
#include "builtins.hpp"
#include "context.hpp"
#include "weft/app.hpp"
#include "weft/json.hpp"
#include "win32.builtin_services.hpp"
#include "win32.event_loop.hpp"
#include "win32.window.hpp"
#include "win32.window_access.hpp"
#include "win32/utf.hpp"

namespace {

// The context is built once and kept in a static, so the returned reference stays valid for the
// whole run. If no window has the label "main", this throws instead of returning.
const weft::WindowConfig& main_window_config() {
  static const weft::ApplicationContext context = talvo_windows::build_context();
  for (const auto& w : context.config.windows) {
    if (w.label == "main") return w;
  }
  throw std::runtime_error("no window \"main\" in the configuration");
}

// Measures the client area only, without frame or caption, which is what the configured sizes are
// compared against.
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
  // run calls this lambda once the loop is ready, and returns the code given to quit. If the last
  // window goes away without a quit, it returns 0, as the final check expects.
  const int code = loop.run([&] {
    ready_ran = true;
    // The context's default icon, as the host gives it to windows that name none.
    const auto image = talvo_windows::build_context().default_window_icon;
    if (image == nullptr) {
      ADD_FAILURE() << "the context has no default window icon";
      // Every early failure quits with 1, so the loop does not wait for a window that was never
      // made.
      return loop.quit(1);
    }
    auto icon = weft::win32ui::icon_from_rgba(image->rgba, static_cast<int>(image->width),
                                              static_cast<int>(image->height));
    if (!icon.ok()) {
      ADD_FAILURE() << icon.error();
      return loop.quit(1);
    }
    // The window is kept in the outer unique_ptr, so the checks after run can still read it once
    // the loop has ended.
    auto made = weft::win32ui::Window::create(main_window_config(), loop, icon.value().get());
    if (!made.ok()) {
      ADD_FAILURE() << made.error();
      return loop.quit(1);
    }
    window = std::move(made).value();
    HWND hwnd = window->hwnd();
    // The sizes in the configuration are in units of 96 DPI, so each expected value goes through
    // scale_for_dpi with this window's DPI. The checks then hold at any display scaling.
    const UINT dpi = ::GetDpiForWindow(hwnd);

    // WM_GETICON with ICON_BIG returns the large icon handle, which must be the very handle passed
    // to create.
    EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0)),
              icon.value().get());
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
    // The close item of the system menu must be enabled: neither disabled nor greyed.
    const UINT close_state = ::GetMenuState(::GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND);
    EXPECT_EQ(close_state & (MF_DISABLED | MF_GRAYED), 0u);

    // Smaller than the minimum: held at 980 x 680.
    ::SetWindowPos(hwnd, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
    // SetWindowPos asked for an outer size of 300 x 200, yet the client area stays at the scaled
    // minimum.
    const SIZE shrunk = client_size(hwnd);
    EXPECT_EQ(shrunk.cx, weft::win32ui::scale_for_dpi(980, dpi));
    EXPECT_EQ(shrunk.cy, weft::win32ui::scale_for_dpi(680, dpi));
    // Larger is free.
    ::SetWindowPos(hwnd, nullptr, 0, 0, 1300, 900, SWP_NOMOVE | SWP_NOZORDER);
    // An outer width of 1300 must yield a client area wider than the opening width, so no maximum
    // caps it there.
    EXPECT_GT(client_size(hwnd).cx, weft::win32ui::scale_for_dpi(1120, dpi));

    // The built-in commands see this window; the tables let "main" query it, not change it.
    weft::Builder builder;
    // A separate application is built from a fresh context, so its permission tables are the ones
    // the bridge checks below.
    auto app = builder.build(talvo_windows::build_context());
    if (!app.ok()) {
      ADD_FAILURE() << app.error();
      return loop.quit(1);
    }
    // The built-in commands reach this window through access, registered with the host before any
    // call is made.
    weft::BuiltinHost builtins(weft::windows_builtin_services(app.value().handle()), nullptr);
    weft::win32ui::NativeWindowAccess access(*window);
    builtins.add_window(access);
    const weft::WindowState state = access.state();
    EXPECT_EQ(state.title, "Brenvik VPN");
    EXPECT_TRUE(state.resizable && state.maximizable && state.minimizable && state.closable);
    EXPECT_TRUE(state.visible && state.decorated);
    std::uint8_t bytes[32] = {};
    const auto key = weft::InvokeKey::from_bytes(bytes);
    weft::Bridge bridge(
        key, "http://weft.localhost",
        weft::builtin_permission_check(app.value().handle().context().permissions),
        weft::route_builtins([](weft::Invoke&) { return false; },
                             [&](const weft::Invoke& c) { return builtins.environment(c); }),
        &app.value().handle());
    // Sends one command as if from the "main" webview with the right origin and key. out is read
    // right after dispatch returns, so this expects the reply callback to run within dispatch.
    auto call = [&](const char* command, const char* args) {
      weft::BridgeCall c;
      c.command = command;
      c.origin = "http://weft.localhost";
      c.key = key.text();
      c.body = args;
      c.window_label = "main";
      c.webview_label = "main";
      weft::InvokeResponse out;
      bridge.dispatch(std::move(c), [&](weft::InvokeResponse r) { out = std::move(r); });
      return out;
    };
    const auto queried = call("window:title", "{}");
    EXPECT_TRUE(queried.ok) << queried.json;
    EXPECT_EQ(queried.json, "\"Brenvik VPN\"");
    // The permission tables refuse set_title from "main", and the title afterwards shows the
    // window was left unchanged.
    const auto set = call("window:set_title", R"({"value":"other"})");
    EXPECT_FALSE(set.ok) << set.json;
    EXPECT_EQ(access.state().title, "Brenvik VPN");

    // What the framework itself may do to the window, where a grant allows it.
    ASSERT_TRUE(access.change("set_title", weft::Json{{"title", "Ünïcode"}}).ok());
    EXPECT_EQ(access.state().title, "Ünïcode");
    // The requested size is scaled like the configured one, while the position below is compared
    // unscaled.
    ASSERT_TRUE(access.change("set_size", weft::Json{{"width", 1000}, {"height", 700}}).ok());
    EXPECT_EQ(access.state().inner_size.width,
              static_cast<std::uint32_t>(weft::win32ui::scale_for_dpi(1000, dpi)));
    EXPECT_EQ(access.state().inner_size.height,
              static_cast<std::uint32_t>(weft::win32ui::scale_for_dpi(700, dpi)));
    ASSERT_TRUE(access.change("set_position", weft::Json{{"x", 40}, {"y", 30}}).ok());
    EXPECT_EQ(access.state().outer_position.x, 40);
    EXPECT_EQ(access.state().outer_position.y, 30);
    ASSERT_TRUE(access.change("set_always_on_top", weft::Json{{"value", true}}).ok());
    EXPECT_TRUE(access.state().always_on_top);
    ASSERT_TRUE(access.change("set_resizable", weft::Json{{"value", false}}).ok());
    EXPECT_FALSE(access.state().resizable);
    // Toggling twice must return the window to its earlier maximized state.
    access.toggle_maximize();
    EXPECT_TRUE(access.state().maximized);
    access.toggle_maximize();
    EXPECT_FALSE(access.state().maximized);
    ASSERT_TRUE(access.change("hide", weft::Json::object()).ok());
    EXPECT_FALSE(access.state().visible);
    // Each refusal has its own exact message: a wrong argument type, a zero width, a missing
    // argument, and a command with no support on this platform.
    const struct {
      const char* command;
      weft::Json args;
      const char* error;
    } refused[] = {
        {"set_title", weft::Json{{"title", 5}},
         "command window:set_title: argument title must be a string"},
        {"set_size", weft::Json{{"width", 0}, {"height", 700}},
         "command window:set_size: the size is out of range"},
        {"set_always_on_top", weft::Json::object(),
         "command window:set_always_on_top: argument value must be a boolean"},
        {"set_effects", weft::Json::object(),
         "command window:set_effects is not available on this platform"},
    };
    for (const auto& r : refused) {
      const auto out = access.change(r.command, r.args);
      ASSERT_FALSE(out.ok()) << r.command;
      EXPECT_EQ(out.error(), r.error);
    }
    EXPECT_FALSE(access.monitors().empty());
    EXPECT_TRUE(access.current_monitor().has_value());

    ::DestroyWindow(hwnd);
    // After DestroyWindow, state reads as not visible and changes fail, rather than acting on a
    // stale handle.
    EXPECT_FALSE(access.state().visible) << "a closed window reads as gone";
    EXPECT_FALSE(access.change("show", weft::Json::object()).ok());
  });
  EXPECT_TRUE(ready_ran);
  EXPECT_EQ(code, 0) << "the loop ends with 0 once the last window is gone";
  ASSERT_NE(window, nullptr);
  // hwnd() returns null once the native window is destroyed, even though the Window object itself
  // still exists.
  EXPECT_EQ(window->hwnd(), nullptr);
}

// A detached thread posts 100 tasks in order. The last one quits the loop with 7, which run then
// returns.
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
          // on_main stays true only if every task ran on the thread that called run.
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

// A main configuration altered to ask for fullscreen must be refused, with the error naming the
// setting, while the unaltered one passes.
TEST(Window, UnsupportedSettingsAreRefusedAndIconsAreChecked) {
  weft::WindowConfig c = main_window_config();
  c.fullscreen = true;
  const auto refused = weft::win32ui::check_window_config(c);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("fullscreen"), std::string::npos);
  EXPECT_TRUE(weft::win32ui::check_window_config(main_window_config()).ok());

  // 32 * 32 * 4 bytes, one RGBA value per pixel, all set to 0x80.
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
  // The same 4096 bytes do not match a 16 x 16 icon, which takes 16 * 16 * 4 = 1024 bytes, so the
  // call must fail.
  EXPECT_FALSE(weft::win32ui::icon_from_rgba(pixels, 16, 16).ok());
}

}  // namespace

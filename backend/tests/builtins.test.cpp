/*
 * Tests the built-in command layer: the Windows path helpers, built-in commands run against a fake
 * window with an event hub and a resource table, the permission check and router placed in front
 * of an application's handler, and a BuiltinHost that keeps track of windows and web views and
 * routes calls to them. The fixture wires one window as both the only window and the calling
 * window. Individual tests then clear parts of that environment to reach each refusal.
 */
#include "builtins.hpp"

#include <gtest/gtest.h>

#include "builtin_host.hpp"
#include "winpath.hpp"

namespace {

using weft::Json;

TEST(WindowsPaths, Table) {
  namespace wp = weft::winpath;
  struct Case {
    const char* in;
    const char* normal;
    const char* dir;
    const char* base;
    const char* ext;  // nullptr: none
    bool absolute;
  };
  // normalize turns separators into backslashes and folds away repeated separators, "." and "..".
  // A ".." above the root of an absolute path is dropped, but in a relative path it is kept. A
  // path without a drive letter or a share ("\top") is not absolute, and neither is a path with
  // only a drive letter ("C:rel"). An empty path normalizes to ".". extname returns the text after
  // the last dot without the dot, and none for a name that only starts with a dot.
  const Case cases[] = {
      {"C:\\Users\\a\\file.txt", "C:\\Users\\a\\file.txt", "C:\\Users\\a", "file.txt", "txt", true},
      {"C:/Users//a/./b/../file.tar.gz", "C:\\Users\\a\\file.tar.gz", "C:/Users//a/./b/..",
       "file.tar.gz", "gz", true},
      {"C:\\", "C:\\", "C:\\", "", nullptr, true},
      {"C:rel\\x", "C:rel\\x", "C:rel", "x", nullptr, false},
      {"\\\\server\\share\\dir\\f", "\\\\server\\share\\dir\\f", "\\\\server\\share\\dir", "f",
       nullptr, true},
      {"..\\a\\..\\..\\b", "..\\..\\b", "..\\a\\..\\..", "b", nullptr, false},
      {"C:\\..\\..\\x", "C:\\x", "C:\\..\\..", "x", nullptr, true},
      {"\\top", "\\top", "\\", "top", nullptr, false},
      {".profile", ".profile", ".", ".profile", nullptr, false},
      {"", ".", ".", "", nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wp::normalize(c.in), c.normal) << c.in;
    EXPECT_EQ(wp::basename(c.in), c.base) << c.in;
    EXPECT_EQ(wp::is_absolute(c.in), c.absolute) << c.in;
    const auto ext = wp::extname(c.in);
    if (c.ext == nullptr) {
      EXPECT_FALSE(ext.has_value()) << c.in;
    } else {
      EXPECT_EQ(ext.value_or("<none>"), c.ext) << c.in;
    }
  }
  EXPECT_EQ(wp::dirname("C:\\Users\\a\\file.txt"), "C:\\Users\\a");
  EXPECT_EQ(wp::dirname("C:\\file.txt"), "C:\\");
  EXPECT_EQ(wp::dirname("file.txt"), ".");
  // The suffix is removed only when something is left, so a name that equals the suffix stays
  // whole.
  EXPECT_EQ(wp::basename("C:\\a\\file.txt", ".txt"), "file");
  EXPECT_EQ(wp::basename("C:\\a\\.txt", ".txt"), ".txt");
  // A later absolute path with a drive letter starts the join over. A rooted path keeps the
  // earlier drive. Empty segments are skipped.
  EXPECT_EQ(wp::join({"C:\\a", "b", "..\\c"}), "C:\\a\\c");
  EXPECT_EQ(wp::join({"C:\\a", "D:\\x", "y"}), "D:\\x\\y");
  EXPECT_EQ(wp::join({"C:\\a", "\\x"}), "C:\\x");
  EXPECT_EQ(wp::join({"a", "", "b"}), "a\\b");
}

// A window with one fixed monitor. Negative points have no monitor. Of all changes, only set_title
// is carried out; any other change fails with the "is not carried out" text that later tests
// expect. state_ is public so that tests can read the title directly.
class FakeWindow : public weft::WindowAccess {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {
    state_.title = "Brenvik VPN";
    state_.inner_size = {1120, 760};
  }
  const std::string& label() const override { return label_; }
  weft::WindowState state() const override { return state_; }
  std::vector<weft::MonitorInfo> monitors() const override { return {monitor()}; }
  std::optional<weft::MonitorInfo> current_monitor() const override { return monitor(); }
  std::optional<weft::MonitorInfo> primary_monitor() const override { return monitor(); }
  std::optional<weft::MonitorInfo> monitor_from_point(double x, double y) const override {
    if (x < 0 || y < 0) return std::nullopt;
    return monitor();
  }
  weft::Point cursor_position() const override { return {5, 6}; }
  void toggle_maximize() override { state_.maximized = !state_.maximized; }
  weft::Result<void> change(std::string_view command, const Json& args) override {
    if (command == "set_title") {
      state_.title = args.at("title").get<std::string>();
      return {};
    }
    return weft::Error{"window:" + std::string(command) + " is not carried out"};
  }
  weft::WindowState state_;

 private:
  static weft::MonitorInfo monitor() {
    return {"DISPLAY1", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0};
  }
  std::string label_;
};

struct Delivered {
  std::string webview;
  Json message;
};

class Builtins : public ::testing::Test {
 protected:
  // The hub's delivery callback parses each message, so tests can inspect fields instead of
  // comparing text. base_directory knows only "app_data" and "current"; every other name is an
  // error.
  Builtins()
      : hub_([this](const std::string& w, const std::string& j) {
          delivered_.push_back({w, Json::parse(j)});
        }) {
    env_.app = {"Brenvik VPN", "0.1.0", "dur.edurodirev.orizori"};
    env_.windows = {&window_};
    env_.calling_window = &window_;
    env_.events = &hub_;
    env_.resources = &resources_;
    env_.base_directory = [](std::string_view name) -> weft::Result<std::string> {
      if (name == "app_data") return std::string("C:\\Users\\u\\AppData\\Roaming\\app");
      if (name == "current") return std::string("C:\\work");
      return weft::Error{"unknown base directory " + std::string(name)};
    };
  }
  // The name is split into set and command and then dereferenced, so every name passed here
  // contains a colon.
  weft::Result<std::string> run(const char* name, Json args = Json::object()) {
    return weft::run_builtin(env_, *weft::split_builtin_command(name), args);
  }
  FakeWindow window_{"main"};
  weft::EventHub hub_;
  weft::ResourceTable resources_;
  std::vector<Delivered> delivered_;
  weft::BuiltinEnvironment env_;
};

TEST_F(Builtins, WindowQueriesReadTheWindow) {
  EXPECT_EQ(run("window:title").value(), "\"Brenvik VPN\"");
  // Objects come out with their keys in sorted order, so height comes before width.
  EXPECT_EQ(run("window:inner_size").value(), R"({"height":760,"width":1120})");
  EXPECT_EQ(run("window:get_all_windows").value(), R"(["main"])");
  EXPECT_EQ(run("window:is_maximized").value(), "false");
  ASSERT_TRUE(run("window:internal_toggle_maximize").ok());
  EXPECT_EQ(run("window:is_maximized").value(), "true");
  EXPECT_EQ(run("window:monitor_from_point", {{"x", -1}, {"y", 0}}).value(), "null");
  // An unknown label is an error that names the label, not a silent fallback to the calling
  // window.
  const auto unknown = run("window:title", {{"label", "other"}});
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().find("other"), std::string::npos);
  EXPECT_FALSE(run("window:monitor_from_point", {{"x", "1"}, {"y", 0}}).ok());
  // Not read as an infinity.
  EXPECT_EQ(
      run("window:monitor_from_point", weft::parse_args(R"({"x":1e309,"y":0})").value()).error(),
      "command window:monitor_from_point: argument x must be a number");
}

TEST_F(Builtins, PathAppAndUnavailableSets) {
  // The relative path is normalized against the named base directory, so "a\..\b.txt" becomes
  // b.txt directly inside it. path:resolve starts from the "current" directory.
  EXPECT_EQ(
      run("path:resolve_directory", {{"directory", "app_data"}, {"path", "a\\..\\b.txt"}}).value(),
      R"("C:\\Users\\u\\AppData\\Roaming\\app\\b.txt")");
  EXPECT_EQ(run("path:resolve", {{"paths", {"x", "y"}}}).value(), R"("C:\\work\\x\\y")");
  // A path with no extension makes extname an error, not an empty string.
  EXPECT_FALSE(run("path:extname", {{"path", "C:\\noext"}}).ok());
  EXPECT_EQ(run("app:version").value(), "\"0.1.0\"");
  EXPECT_EQ(run("app:identifier").value(), "\"dur.edurodirev.orizori\"");
  const auto menu = run("menu:new");
  ASSERT_FALSE(menu.ok());
  EXPECT_NE(menu.error().find("menu:new is not available"), std::string::npos);
  EXPECT_FALSE(run("tray:set_tooltip").ok());
  EXPECT_FALSE(run("app:app_hide").ok());
}

// A command that the default grant allows is one the framework carries out with a handler of
// its own, not one its set answers as unavailable or hands to the window or web view as a
// change; only the menu and tray commands are refused, as this application has neither.
TEST_F(Builtins, EveryGrantedCommandHasAHandler) {
  // A web view must be present so that the webview commands have something to act on; its devtools
  // callback always succeeds.
  weft::FillingWebview view("main", window_, []() -> weft::Result<void> { return {}; });
  env_.webviews = {&view};
  env_.calling_webview = &view;
  std::size_t ran = 0;
  for (const auto& set : weft::builtin_command_sets()) {
    for (const auto command : set.default_allowed) {
      const std::string name = std::string(set.name) + ":" + std::string(command);
      const auto r = run(name.c_str());
      ++ran;
      // The default grant still lists menu and tray commands, so they are counted. They fail with
      // the reason that the application lacks a menu or tray.
      if (set.name == "menu" || set.name == "tray") {
        EXPECT_NE(r.error().find(" is not available: this application has no "), std::string::npos)
            << name;
        continue;
      }
      EXPECT_TRUE(r.ok() || (r.error().find("not available") == std::string::npos &&
                             r.error().find("not carried out") == std::string::npos))
          << name << ": " << r.error();
    }
  }
  // The total number of default-allowed commands over all sets; this count changes whenever a
  // set's default grant changes.
  EXPECT_EQ(ran, 92u);
}

// The calls that no handler of their own answers, and the refusals of a host that lacks what a
// command acts on, whole.
TEST_F(Builtins, CallsWithoutAHandlerOrAnEnvironmentAreRefusedByName) {
  struct Case {
    const char* command;
    const char* error;
  };
  const Case unavailable[] = {
      {"app:app_hide", "command app:app_hide is not available on this platform"},
      {"path:no_such_command", "command path:no_such_command is not available on this platform"},
      {"nosuch:title", "command nosuch:title is not available on this platform"},
      {"menu:no_such_command",
       "command menu:no_such_command is not available: this application has no menu"},
      {"tray:set_tooltip",
       "command tray:set_tooltip is not available: this application has no tray icon"},
      // The window's own changes go to the calling window, which says what it does not carry out.
      {"window:set_size", "window:set_size is not carried out"},
  };
  // Unknown sets and commands get the platform text. Menu and tray get their own reason. A window
  // change that the window does not carry out gets the window's own text.
  for (const auto& c : unavailable) EXPECT_EQ(run(c.command).error(), c.error) << c.command;
  ASSERT_TRUE(run("window:set_title", {{"title", "Renamed"}}).ok());
  EXPECT_EQ(window_.state_.title, "Renamed");
  // With no calling window, a window change is refused before the window is asked.
  env_.calling_window = nullptr;
  EXPECT_EQ(run("window:set_title", {{"title", "x"}}).error(),
            "command window:set_title: the call comes from no window");

  env_.events = nullptr;
  env_.resources = nullptr;
  // An icon is supplied so that app:default_window_icon fails for the missing resource table, not
  // for a missing icon.
  env_.default_window_icon = std::make_shared<weft::Image>(weft::Image{1, 1, {0, 0, 0, 0}});
  const Case without_environment[] = {
      {"event:listen", "command event:listen: events are not available"},
      {"event:emit_to", "command event:emit_to: events are not available"},
      {"app:register_listener", "command app:register_listener: events are not available"},
      {"app:remove_listener", "command app:remove_listener: events are not available"},
      {"image:size", "command image:size: resources are not available"},
      {"resources:close", "command resources:close: resources are not available"},
      {"app:default_window_icon", "command app:default_window_icon: resources are not available"},
  };
  for (const auto& c : without_environment) EXPECT_EQ(run(c.command).error(), c.error) << c.command;
}

TEST_F(Builtins, EventsReachTheListenersTheyTarget) {
  // With no calling web view, events are still delivered through the hub.
  env_.calling_webview = nullptr;
  // The listen result is the event id as JSON, which is parsed again for unlisten.
  const auto id = run("event:listen", {{"event", "ping"}, {"handler", 7}});
  ASSERT_TRUE(id.ok()) << id.error();
  ASSERT_TRUE(run("event:emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}).ok());
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0].message["handler"], 7);
  EXPECT_EQ(delivered_[0].message["payload"]["n"], 1);
  // A target names a window. An event for another window reaches no listener here, while one for
  // "main" does.
  ASSERT_TRUE(run("event:emit_to",
                  {{"event", "ping"}, {"target", {{"kind", "Window"}, {"label", "other"}}}})
                  .ok());
  EXPECT_EQ(delivered_.size(), 1u) << "an event for another window is not delivered here";
  ASSERT_TRUE(
      run("event:emit_to", {{"event", "ping"}, {"target", {{"kind", "Window"}, {"label", "main"}}}})
          .ok());
  EXPECT_EQ(delivered_.size(), 2u);
  ASSERT_TRUE(
      run("event:unlisten", {{"event", "ping"}, {"eventId", Json::parse(id.value())}}).ok());
  ASSERT_TRUE(run("event:emit", {{"event", "ping"}}).ok());
  EXPECT_EQ(delivered_.size(), 2u);
  // An event name with a space and '!' is refused, so the hub only ever sees names it accepts.
  EXPECT_FALSE(run("event:emit", {{"event", "bad name!"}}).ok());
}

TEST_F(Builtins, PayloadsPassOnEveryNumberAsTheyWereSent) {
  const auto args = [](const char* json) { return weft::parse_args(json).value(); };
  ASSERT_TRUE(run("event:listen", {{"event", "ping"}, {"handler", 1}}).ok());
  // 18446744073709551616 is 2^64, one more than the largest 64-bit unsigned value. It is passed on
  // as the nearest double, 1.8446744073709552e+19.
  ASSERT_TRUE(
      run("event:emit", args(R"({"event":"ping","payload":{"big":18446744073709551616}})")).ok());
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0].message["payload"].dump(), R"({"big":1.8446744073709552e+19})");

  // A number that no double holds cannot be passed on: the emit is refused, nothing delivered.
  const std::pair<const char*, const char*> refused[] = {
      {"event:emit", R"({"event":"ping","payload":[1e309]})"},
      {"event:emit_to", R"({"event":"ping","target":{"kind":"Any"},"payload":{"a":-1e400}})"},
  };
  for (const auto& [command, json] : refused) {
    const auto sent = run(command, args(json));
    ASSERT_FALSE(sent.ok()) << json;
    EXPECT_EQ(sent.error(), std::string("command ") + command +
                                ": argument payload holds a number too large for a double");
  }
  EXPECT_EQ(delivered_.size(), 1u);
}

TEST_F(Builtins, ImagesAreResourcesUntilClosed) {
  // A 2 by 1 image needs 2 * 1 * 4 = 8 bytes of RGBA, so three bytes for a 1 by 1 image are
  // refused. The result is a resource id that stays valid until closed.
  const auto rid =
      run("image:new", {{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}});
  ASSERT_TRUE(rid.ok()) << rid.error();
  const Json r = Json::parse(rid.value());
  EXPECT_EQ(run("image:size", {{"rid", r}}).value(), R"({"height":1,"width":2})");
  EXPECT_EQ(run("image:rgba", {{"rid", r}}).value(), "[1,2,3,4,5,6,7,8]");
  EXPECT_FALSE(run("image:new", {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}}).ok());
  ASSERT_TRUE(run("resources:close", {{"rid", r}}).ok());
  // Once closed, the id is gone: using it fails, and so does closing it a second time.
  EXPECT_FALSE(run("image:size", {{"rid", r}}).ok());
  EXPECT_FALSE(run("resources:close", {{"rid", r}}).ok());
}

}  // namespace

namespace {

// A key fixed like the bridge tests' key, but with bytes i * 13 + 5: for example, byte 20 is 265,
// which becomes 9.
weft::InvokeKey fixed_key() {
  std::uint8_t bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return weft::InvokeKey::from_bytes(bytes);
}

// The bridge with the permission tables of window "main" and the built-in router in front of
// an application handler that knows one command of its own.
TEST_F(Builtins, BridgeChecksBuiltinsAndLetsTheApplicationsCommandsThrough) {
  // One capability grants the built-in default set to the window "main" only; the tables are
  // resolved from the built-in manifests.
  weft::Capability cap{"main-window", "local", {"main"}, {}, {"builtin:default"}};
  auto tables = weft::resolve_permissions(weft::builtin_manifests(), {cap});
  ASSERT_TRUE(tables.ok());
  std::vector<std::string> app_ran;
  // Calls pass through the origin and key check, then the permission tables, then route_builtins.
  // route_builtins answers built-in names itself, and every other command goes to the
  // application's handler.
  weft::Bridge bridge(fixed_key(), "http://weft.localhost",
                      weft::builtin_permission_check(tables.value()),
                      weft::route_builtins(
                          [&](weft::Invoke& call) {
                            if (call.command != "core_status") return false;
                            app_ran.push_back(call.command);
                            call.responder.resolve_json("{\"running\":false}");
                            return true;
                          },
                          [this](const weft::Invoke&) { return &env_; }));

  const auto call = [&](std::string command, std::string origin, std::string window,
                        std::string body = "{}") {
    weft::BridgeCall c;
    c.command = std::move(command);
    c.origin = std::move(origin);
    c.key = fixed_key().text();
    c.body = std::move(body);
    c.window_label = window;
    c.webview_label = window;
    weft::InvokeResponse answer;
    int answers = 0;
    bridge.dispatch(std::move(c), [&](weft::InvokeResponse r) {
      answer = std::move(r);
      ++answers;
    });
    EXPECT_EQ(answers, 1);
    return answer;
  };
  const std::string local = "http://weft.localhost";

  auto r = call("window:title", local, "main");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "\"Brenvik VPN\"");

  // set_title is refused by the permission tables, and the window's title stays unchanged.
  r = call("window:set_title", local, "main", R"({"title":"x"})");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.json.find("window:set_title"), std::string::npos) << r.json;
  EXPECT_EQ(window_.state_.title, "Brenvik VPN") << "a refused command does not run";

  r = call("webview:create_webview", local, "main");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.json.find("webview:create_webview"), std::string::npos) << r.json;

  // A command name without a built-in set passes the permission check and reaches the
  // application's handler.
  r = call("core_status", local, "main");
  EXPECT_TRUE(r.ok) << "the application's own commands need no grant";
  EXPECT_EQ(app_ran.size(), 1u);

  r = call("window:title", local, "other");
  EXPECT_FALSE(r.ok) << "the grant names window main only";

  // A foreign origin is refused before the permission check, so neither kind of command runs.
  for (const char* command : {"window:title", "core_status"}) {
    r = call(command, "http://evil.example", "main");
    EXPECT_FALSE(r.ok) << command;
  }
  EXPECT_EQ(app_ran.size(), 1u);
}

}  // namespace

namespace {

// handled holds the route's return value; ok and json hold what the responder received.
struct Answer {
  bool handled = false;
  bool ok = false;
  std::string json;
};

// A host's built-in commands as its bridge hands them calls (after the permission check).
TEST(BuiltinHost, CallsActOnTheirOwnWindowAndWebView) {
  std::vector<std::pair<std::string, std::string>> delivered;
  weft::BuiltinEnvironment services;
  services.app = {"Brenvik VPN", "0.1.0", "dur.edurodirev.orizori"};
  // Events are delivered to a web view by its label as JSON text, through the callback given here.
  weft::BuiltinHost host(services, [&](const std::string& webview, const std::string& json) {
    delivered.emplace_back(webview, json);
  });
  FakeWindow main_window("main");
  int toggles = 0;
  weft::FillingWebview view("main", main_window, [&]() -> weft::Result<void> {
    ++toggles;
    return {};
  });
  // Calls find their window and web view by label among the ones added here, so they must be added
  // before the calls.
  host.add_window(main_window);
  host.add_webview(view);
  std::vector<std::string> app_ran;
  // route answers built-in commands itself and hands every other call to the given handler. That
  // handler returns false here, so those calls stay unanswered.
  auto handler = host.route([&](weft::Invoke& call) {
    app_ran.push_back(call.command);
    return false;
  });
  const auto call = [&](std::string command, Json args, std::string label = "main") {
    Answer answer;
    weft::Invoke invoke;
    invoke.command = std::move(command);
    invoke.body = std::move(args);
    invoke.window_label = label;
    invoke.webview_label = label;
    // The responder sets handled to true, but the line after the handler call overwrites it with
    // the handler's return value.
    invoke.responder = weft::Responder([&](weft::InvokeResponse r) {
      answer = {true, r.ok, r.json};
    });
    answer.handled = handler(invoke);
    return answer;
  };

  EXPECT_EQ(call("webview:webview_size", Json::object()).json, R"({"height":760,"width":1120})");
  EXPECT_EQ(call("webview:get_all_webviews", Json::object()).json,
            R"([{"label":"main","windowLabel":"main"}])");
  EXPECT_TRUE(call("webview:internal_toggle_devtools", Json::object()).ok);
  EXPECT_EQ(toggles, 1);
  // Resizing a web view is not available in this host, and the answer says so.
  const auto resize = call("webview:set_webview_size", {{"width", 1}, {"height", 1}});
  EXPECT_FALSE(resize.ok);
  EXPECT_NE(resize.json.find("webview:set_webview_size is not available"), std::string::npos);
  EXPECT_EQ(call("app:name", Json::object()).json, "\"Brenvik VPN\"");

  ASSERT_TRUE(call("event:listen", {{"event", "status"}, {"handler", 3}}).ok);
  ASSERT_TRUE(call("event:emit", {{"event", "status"}, {"payload", "up"}}).ok);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].first, "main");
  // The delivered event has id 1, the first listener id, together with the handler number and the
  // payload.
  EXPECT_EQ(Json::parse(delivered[0].second),
            Json::parse(R"({"event":"status","id":1,"handler":3,"payload":"up"})"));

  // A label that no added window has makes window commands fail, rather than acting on "main".
  const auto stranger = call("window:title", Json::object(), "other");
  EXPECT_FALSE(stranger.ok);
  EXPECT_NE(stranger.json.find("comes from no window"), std::string::npos) << stranger.json;

  EXPECT_TRUE(app_ran.empty());
  // A command that is not built in falls through to the application handler.
  EXPECT_FALSE(call("core_status", Json::object()).handled) << "the application's to answer";
  EXPECT_EQ(app_ran, std::vector<std::string>{"core_status"});

  // After removal, the host no longer reports the window.
  host.remove_webview(view);
  host.remove_window(main_window);
  EXPECT_EQ(call("window:get_all_windows", Json::object()).json, "[]");
}

}  // namespace

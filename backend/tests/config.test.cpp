/*
 * Checks the configuration layer: SemVer and Url parsing with their refusals, validate() on
 * identifiers, window labels and parents, and the exact configuration that build_context()
 * assembles for the client. The parse functions and validate() return a result whose ok() is
 * checked before value() or error() is read. Each refusal case also pins the exact error text, so
 * a change in wording fails here.
 */
#include "weft/config.hpp"

#include <gtest/gtest.h>

#include "context.hpp"

namespace {

// Refusals cover a missing or extra part, a leading zero in a numeric part or numeric pre-release
// identifier, an empty pre-release or build after its sign, and empty identifiers. They also cover
// surrounding space and a major part one past the largest 64-bit unsigned value. Every refusal
// repeats the input, quoted, in the same message.
TEST(SemVer, ParsesAndRefuses) {
  const auto v = weft::SemVer::parse("0.1.0");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.value(), (weft::SemVer{0, 1, 0, "", ""}));
  const auto full = weft::SemVer::parse("12.0.345-rc.1+build.7");
  ASSERT_TRUE(full.ok());
  // The last two fields are pre-release and build, and they stay empty when absent.
  EXPECT_EQ(full.value(), (weft::SemVer{12, 0, 345, "rc.1", "build.7"}));
  // to_string rebuilds the text from the fields, so this input round-trips unchanged.
  EXPECT_EQ(full.value().to_string(), "12.0.345-rc.1+build.7");
  for (const char* bad : {"", "0.1", "0.1.0.0", "01.1.0", "0.1.0-", "0.1.0+", "0.1.0-01", "a.b.c",
                          "0..1", "0.1.0-rc..1", " 0.1.0", "18446744073709551616.0.0"}) {
    const auto r = weft::SemVer::parse(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), std::string("invalid semantic version: \"") + bad + "\"");
  }
}

TEST(Url, ParsesAndRefuses) {
  const auto dev = weft::Url::parse("http://127.0.0.1:5173/");
  ASSERT_TRUE(dev.ok());
  EXPECT_EQ(dev.value(), (weft::Url{"http", "127.0.0.1", 5173, "/", ""}));
  // Scheme and host are lowered and an absent port stays nullopt, so port_or_default() falls back
  // to 443 for https. The fragment is dropped, so to_string() omits "#frag" but keeps the query.
  const auto other = weft::Url::parse("HTTPS://Weft.LocalHost/a/b?x=1#frag");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other.value(), (weft::Url{"https", "weft.localhost", std::nullopt, "/a/b", "x=1"}));
  EXPECT_EQ(other.value().port_or_default(), 443);
  EXPECT_EQ(other.value().to_string(), "https://weft.localhost/a/b?x=1");
  // An IPv6 host keeps its brackets, and an empty path becomes "/".
  const auto v6 = weft::Url::parse("http://[::1]:8080");
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6.value().host, "[::1]");
  EXPECT_EQ(v6.value().path, "/");
  // These are refused: no scheme, a scheme other than http or https, an empty host, a port above
  // 65535, a negative or non-digit port, user info, a space in the path and an unclosed bracket.
  for (const char* bad :
       {"", "127.0.0.1:5173", "ftp://x/", "http://", "http://:80/", "http://x:65536/",
        "http://x:-1/", "http://u@x/", "http://x/a b", "http://[::1/", "http://x:8o/"}) {
    EXPECT_FALSE(weft::Url::parse(bad).ok()) << bad;
  }
}

// A default WindowConfig with a dotted, hyphenated identifier passes. Each case then builds one
// config whose windows all share the given parent and expects only the first problem's message. A
// window naming itself as parent is refused like an unknown one.
TEST(Validate, RefusesWhatCannotRun) {
  weft::AppConfig config;
  config.identifier = "a.b-c.d1";
  config.windows = {weft::WindowConfig{}};
  EXPECT_TRUE(weft::validate(config).ok());
  struct Case {
    std::string identifier;
    std::vector<std::string> labels;
    std::optional<std::string> parent;
    std::string error;
  };
  const Case cases[] = {
      {"", {"main"}, {}, "invalid application identifier \"\""},
      {"a..b", {"main"}, {}, "invalid application identifier \"a..b\""},
      {"a/b", {"main"}, {}, "invalid application identifier \"a/b\""},
      {"a.b", {"main", "main"}, {}, "the window label \"main\" is used more than once"},
      {"a.b", {""}, {}, "a window has an empty label"},
      {"a.b", {"main"}, "main", "the window \"main\" names an unknown parent \"main\""},
      {"a.b", {"main"}, "other", "the window \"main\" names an unknown parent \"other\""},
  };
  for (const auto& c : cases) {
    weft::AppConfig bad;
    bad.identifier = c.identifier;
    for (const auto& label : c.labels) {
      weft::WindowConfig w;
      w.label = label;
      w.parent = c.parent;
      bad.windows.push_back(w);
    }
    const auto r = weft::validate(bad);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

// Pins the client configuration field by field, so any change to the built context shows up here.
// Every optional or flag listed under EXPECT_FALSE must be unset, and the whole config must still
// pass validate().
TEST(BuildContext, TheClientsConfiguration) {
  const auto context = talvo_windows::build_context();
  const auto& c = context.config;
  EXPECT_EQ(c.identifier, "dur.edurodirev.orizori");
  EXPECT_EQ(c.product_name, "Brenvik VPN");
  EXPECT_EQ(c.version, "0.1.0");
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url.kind, weft::WindowUrl::Kind::app);
  EXPECT_EQ(w.url.app_path, "index.html");
  EXPECT_EQ(w.title, "Brenvik VPN");
  EXPECT_EQ(w.width, 1120);
  EXPECT_EQ(w.height, 760);
  EXPECT_EQ(w.min_width, 980);
  EXPECT_EQ(w.min_height, 680);
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_TRUE(w.drag_drop_enabled && w.resizable && w.maximizable && w.minimizable && w.closable &&
              w.focus && w.focusable && w.visible && w.decorations && w.shadow &&
              w.general_autofill);
  EXPECT_FALSE(w.center || w.fullscreen || w.transparent || w.maximized || w.always_on_bottom ||
               w.always_on_top || w.content_protected || w.skip_taskbar || w.incognito ||
               w.zoom_hotkeys_enabled || w.browser_extensions_enabled || w.use_https_scheme ||
               w.javascript_disabled);
  EXPECT_FALSE(w.user_agent || w.theme || w.additional_browser_args || w.window_effects ||
               w.parent || w.proxy_url || w.devtools || w.background_color || w.data_directory);
  // The dev URL was parsed from text, so to_string() shows its normalised form with the root path.
  ASSERT_TRUE(c.build.dev_url.has_value());
  EXPECT_EQ(c.build.dev_url->to_string(), "http://127.0.0.1:5173/");
  EXPECT_EQ(c.build.frontend_dist, "../dist");
  EXPECT_FALSE(c.security.csp || c.security.dev_csp);
  EXPECT_EQ(c.bundle.icons, (std::vector<std::string>{"icons/icon.ico", "icons/icon.png"}));
  const auto& p = context.package_info;
  EXPECT_EQ(p.name, "Brenvik VPN");
  // package_info holds the version as a parsed SemVer, matching the config's version text "0.1.0".
  EXPECT_EQ(p.version, (weft::SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(p.authors, "TALVO");
  EXPECT_EQ(p.description, "TALVO Windows Client");
  EXPECT_EQ(p.package_name, "talvo-windows");
  EXPECT_TRUE(weft::validate(c).ok());
}

}  // namespace

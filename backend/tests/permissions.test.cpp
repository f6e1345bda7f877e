/*
 * Tests how permissions are resolved and checked. The builtin command sets and manifests are
 * counted against fixed figures. A capability granting builtin:default to window "main" is
 * resolved into tables, and authorize_builtin is tried against them for origin, window, deny rules
 * and unknown names. The label glob matcher and the set:command splitter are tested on their own.
 */
#include "weft/permissions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "context.hpp"

namespace {

// Resolves one capability, for window "main" with only the umbrella default, against the builtin
// manifests; the expectation prints the resolver's error text when resolution fails.
weft::PermissionTables main_window_tables() {
  weft::Capability cap;
  cap.identifier = "main-window";
  cap.windows = {"main"};
  cap.permissions = {"builtin:default"};
  auto tables = weft::resolve_permissions(weft::builtin_manifests(), {cap});
  EXPECT_TRUE(tables.ok()) << (tables.ok() ? "" : tables.error());
  return std::move(tables).value();
}

// A call site as the main window makes it: the flag set, the local origin, and the label "main" in
// both label fields; the cases below vary these to get refusals.
weft::CallSite main_window() { return {true, "http://weft.localhost", "main", "main"}; }

TEST(PermissionTables, FiguresComputedFromTheData) {
  // Each pair is the number of commands in a set and how many of them its default grant allows.
  // Their sums are 8+4+78+18+15+5+1+22+12 = 163 commands and 8+4+28+4+8+5+1+22+12 = 92 granted,
  // checked below.
  const std::map<std::string, std::pair<std::size_t, std::size_t>> expected = {
      {"path", {8, 8}},      {"event", {4, 4}},  {"window", {78, 28}},
      {"webview", {18, 4}},  {"app", {15, 8}},   {"image", {5, 5}},
      {"resources", {1, 1}}, {"menu", {22, 22}}, {"tray", {12, 12}},
  };
  std::size_t commands = 0, granted = 0;
  std::vector<std::string> order;
  for (const auto& set : weft::builtin_command_sets()) {
    order.emplace_back(set.name);
    const auto it = expected.find(std::string(set.name));
    ASSERT_NE(it, expected.end()) << set.name;
    EXPECT_EQ(set.commands.size(), it->second.first) << set.name;
    EXPECT_EQ(set.default_allowed.size(), it->second.second) << set.name;
    // A std::set drops duplicate names, so a size smaller than the list's means one command is
    // listed twice.
    EXPECT_EQ(std::set<std::string_view>(set.commands.begin(), set.commands.end()).size(),
              set.commands.size())
        << set.name << " names a command twice";
    commands += set.commands.size();
    granted += set.default_allowed.size();
  }
  // The sets must come in exactly this order, not just as the same collection.
  EXPECT_EQ(order, (std::vector<std::string>{"path", "event", "window", "webview", "app", "image",
                                             "resources", "menu", "tray"}));
  EXPECT_EQ(commands, 163u);
  EXPECT_EQ(granted, 92u);

  const auto manifests = weft::builtin_manifests();
  EXPECT_EQ(manifests.size(), 10u);
  std::size_t permissions = 0;
  for (const auto& [name, m] : manifests) permissions += m.permissions.size();
  EXPECT_EQ(permissions, 326u);
  // The umbrella manifest holds no permissions of its own, and its default grant lists the nine
  // sets' default permissions in the same order as the command sets.
  const auto& umbrella = manifests.at(std::string(weft::kUmbrellaSet));
  EXPECT_TRUE(umbrella.permissions.empty());
  EXPECT_EQ(umbrella.default_grant,
            (std::vector<std::string>{"path:default", "event:default", "window:default",
                                      "webview:default", "app:default", "image:default",
                                      "resources:default", "menu:default", "tray:default"}));
}

// Exactly the commands of the nine default grants, each with one grant: window "main", the
// application's own origin, no web-view pattern, no scope; nothing denied, no scopes.
void expect_default_grants_of_main(const weft::PermissionTables& tables) {
  EXPECT_EQ(tables.manifests.size(), 10u);
  // 92 matches the granted sum above. With the loop at the end proving that every default-allowed
  // command is present, the count proves that nothing else is.
  EXPECT_EQ(tables.allowed.size(), 92u);
  EXPECT_TRUE(tables.denied.empty());
  EXPECT_TRUE(tables.command_scopes.empty());
  EXPECT_TRUE(tables.global_scopes.empty());
  for (const auto& [key, grants] : tables.allowed) {
    // Exactly one grant per key; a second capability touching the same command would show up here.
    ASSERT_EQ(grants.size(), 1u) << key.set << ":" << key.command;
    EXPECT_EQ(grants[0].origin, weft::kLocalOrigin);
    EXPECT_EQ(grants[0].window_patterns, std::vector<std::string>{"main"});
    EXPECT_TRUE(grants[0].webview_patterns.empty());
    EXPECT_FALSE(grants[0].scope.has_value());
  }
  for (const auto& set : weft::builtin_command_sets()) {
    for (const auto c : set.default_allowed) {
      EXPECT_TRUE(tables.allowed.contains({std::string(set.name), std::string(c)}))
          << set.name << ":" << c;
    }
  }
}

TEST(PermissionTables, MainWindowGetsExactlyTheDefaultGrants) {
  expect_default_grants_of_main(main_window_tables());
}

// The client's real context must carry the same tables, so any change to its capabilities shows up
// as a failure of these counts.
TEST(PermissionTables, TheClientsContextCarriesThem) {
  const auto context = talvo_windows::build_context();
  expect_default_grants_of_main(context.permissions);
  const auto& t = context.permissions;
  // title is among window's default commands and set_title is not, so only the first is allowed;
  // create_webview is outside webview's default grant.
  EXPECT_TRUE(weft::authorize_builtin(t, main_window(), "window", "title").ok());
  EXPECT_FALSE(weft::authorize_builtin(t, main_window(), "window", "set_title").ok());
  EXPECT_FALSE(weft::authorize_builtin(t, main_window(), "webview", "create_webview").ok());
}

TEST(PermissionCheck, GrantsMatchOriginAndWindow) {
  const auto tables = main_window_tables();
  struct Case {
    const char* what;
    weft::CallSite site;
    const char* set;
    const char* command;
    bool allowed;
  };
  const Case cases[] = {
      {"title query from main", main_window(), "window", "title", true},
      {"maximise toggle from main", main_window(), "window", "internal_toggle_maximize", true},
      {"setting the title", main_window(), "window", "set_title", false},
      {"creating a web view", main_window(), "webview", "create_webview", false},
      {"app version", main_window(), "app", "version", true},
      {"app hide", main_window(), "app", "app_hide", false},
      {"foreign origin", {false, "http://evil.example", "main", "main"}, "window", "title", false},
      {"another window",
       {true, "http://weft.localhost", "other", "other"},
       "window",
       "title",
       false},
      {"unknown set", main_window(), "nosuch", "title", false},
      {"unknown command", main_window(), "window", "no_such_command", false},
  };
  for (const auto& c : cases) {
    const auto r = weft::authorize_builtin(tables, c.site, c.set, c.command);
    EXPECT_EQ(r.ok(), c.allowed) << c.what;
    // A refusal names the command as set:command in its error text, whatever the reason for it.
    if (!r.ok()) {
      EXPECT_NE(r.error().find(std::string(c.set) + ":" + c.command), std::string::npos)
          << c.what << ": " << r.error();
    }
  }
}

// Two capabilities for the same window, one allowing and one denying the same command; the deny
// wins.
TEST(PermissionCheck, DenyWinsOverAllow) {
  weft::Capability allow{"a", "local", {"main"}, {}, {"window:allow-title"}};
  weft::Capability deny{"d", "local", {"main"}, {}, {"window:deny-title"}};
  auto tables = weft::resolve_permissions(weft::builtin_manifests(), {allow, deny});
  ASSERT_TRUE(tables.ok());
  EXPECT_FALSE(weft::authorize_builtin(tables.value(), main_window(), "window", "title").ok());
}

// Resolution fails as a whole for a permission name that no manifest defines, and the error quotes
// that name.
TEST(PermissionCheck, UnknownPermissionIsAnError) {
  weft::Capability bad{"b", "local", {"main"}, {}, {"window:allow-fly"}};
  const auto tables = weft::resolve_permissions(weft::builtin_manifests(), {bad});
  ASSERT_FALSE(tables.ok());
  EXPECT_NE(tables.error().find("window:allow-fly"), std::string::npos);
}

// Here * matches any run of characters, including none, and the whole label must match. An empty
// label matches only a pattern that can match nothing, so "a*b" fails on "acbx" because of the
// trailing x.
TEST(LabelPattern, Globs) {
  EXPECT_TRUE(weft::label_matches("main", "main"));
  EXPECT_FALSE(weft::label_matches("main", "main2"));
  EXPECT_FALSE(weft::label_matches("main", ""));
  EXPECT_TRUE(weft::label_matches("*", ""));
  EXPECT_TRUE(weft::label_matches("m*n", "main"));
  EXPECT_TRUE(weft::label_matches("*-*", "a-b-c"));
  EXPECT_FALSE(weft::label_matches("a*b", "acbx"));
}

// A name splits at the colon into set and command; a name with no colon, or with either side
// empty, gives no value.
TEST(BuiltinCommandName, Splits) {
  const auto k = weft::split_builtin_command("window:title");
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->set, "window");
  EXPECT_EQ(k->command, "title");
  EXPECT_FALSE(weft::split_builtin_command("core_status").has_value());
  EXPECT_FALSE(weft::split_builtin_command(":title").has_value());
  EXPECT_FALSE(weft::split_builtin_command("window:").has_value());
}

}  // namespace

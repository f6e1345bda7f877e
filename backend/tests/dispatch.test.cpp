/*
 * Tests route_command, which matches a call's name against the exact command names, reads each
 * parameter from the JSON argument object in order, runs the matching fake command and answers
 * once. An unknown name returns false without answering, leaving the application to answer "not
 * found". A bad parameter answers with an error and runs nothing. A command that throws answers
 * with a fixed message and poisons only the lock it held, after which commands needing that lock
 * answer with a lock error.
 */
#include "dispatch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_commands.hpp"

namespace {

using talvo_test::Answers;
using talvo_test::FakeApp;
using talvo_test::FakeCommands;
using talvo_test::make_call;

// handled is route_command's return value, and answers keeps every answer the call produced, so a
// test can check there was exactly one.
struct Outcome {
  bool handled = false;
  std::vector<weft::InvokeResponse> answers;
};

// The arguments text must parse, since value() is taken unchecked; each call gets its own answer
// collector.
Outcome run(FakeApp& app, FakeCommands& commands, const std::string& name,
            const std::string& args_json) {
  Answers answers;
  auto call = make_call(name, weft::parse_args(args_json).value(), app.app, answers);
  Outcome out;
  out.handled = talvo_windows::route_command(call, commands);
  out.answers = std::move(answers.list);
  return out;
}

// Valid start_core arguments: they show that a wrong name is ignored however good the arguments
// are, and they set a known core state.
const char* kStartArgs =
    R"({"configText":"{}","localSocksHost":"127.0.0.1","localSocksPort":2080})";

TEST(Dispatch, OnlyTheExactNamesAreCommands) {
  FakeApp app;
  FakeCommands commands;
  using namespace std::string_literals;
  // Case changes, leading or trailing space, truncation, an embedded newline or NUL, a suffix and
  // a trailing non-breaking space each make a different name. None is handled, none answers, and
  // the core state stays empty.
  for (const std::string& name :
       {"Start_core"s, "START_CORE"s, "start_core "s, " start_core"s, "start_cor"s, "start"s, ""s,
        "core_status\n"s, "http_request_text\0"s, "restore_system_proxy2"s,
        "start_core\xc2\xa0"s}) {
    const Outcome out = run(app, commands, name, kStartArgs);
    EXPECT_FALSE(out.handled) << name;
    EXPECT_TRUE(out.answers.empty()) << name;
  }
  EXPECT_TRUE(commands.ran.empty());
  EXPECT_EQ(app.state().core.lock().value()->config_text, "");

  // Through the application, an unknown name is answered as not found.
  Answers answers;
  // Here handle_invoke answers the call that route_command leaves unhandled, with a not-found
  // error as a JSON string.
  auto call = make_call("Core_status", weft::Json::object(), app.app, answers);
  app.app.handle_invoke(call);
  ASSERT_EQ(answers.list.size(), 1u);
  EXPECT_FALSE(answers.list[0].ok);
  EXPECT_EQ(answers.list[0].json, R"("command `Core_status` not found")");
}

TEST(Dispatch, EachCommandAnswersByTheReplyConvention) {
  FakeApp app;
  FakeCommands commands;
  struct Case {
    std::string name, args;
    bool ok;
    std::string json;
  };
  const Case cases[] = {
      {"core_status", "{}", true,
       R"({"running":false,"pid":null,"config_path":null,"log_path":null,)"
       R"("local_socks_host":"127.0.0.1","local_socks_port":2080,"last_error":null})"},
      // "app" and "state" members are ignored: both come from the framework.
      {"start_core",
       R"({"app":"x","state":7,"configText":"{}","localSocksHost":"10.0.0.1","localSocksPort":1081,"extra":[1]})",
       true,
       R"({"running":true,"pid":4242,"config_path":null,"log_path":null,)"
       R"("local_socks_host":"10.0.0.1","local_socks_port":1081,"last_error":null})"},
      {"stop_core", "[]", true,
       R"({"running":false,"pid":null,"config_path":null,"log_path":null,)"
       R"("local_socks_host":"10.0.0.1","local_socks_port":1081,"last_error":null})"},
      {"enable_system_proxy", R"({"host":"127.0.0.1","port":2080})", true, "null"},
      {"restore_system_proxy", "null", true, "null"},
      {"http_request_text", R"({"method":"GET","url":"https://x/\u00e9","body":null})", true,
       "\"GET https://x/\xc3\xa9 <none> <default>\""},
      {"http_request_text", R"({"method":"POST","url":"u","body":"{\"a\":1}","timeoutMs":15000})",
       true, R"("POST u {\"a\":1} 15000")"},
      {"http_request_text", R"({"method":"FAIL","url":"u"})", false, R"("request failed")"},
  };
  for (const auto& c : cases) {
    const Outcome out = run(app, commands, c.name, c.args);
    EXPECT_TRUE(out.handled) << c.name;
    ASSERT_EQ(out.answers.size(), 1u) << c.name;
    EXPECT_EQ(out.answers[0].ok, c.ok) << c.name;
    EXPECT_EQ(out.answers[0].json, c.json) << c.name;
  }
}

TEST(Dispatch, FirstParameterThatFailsAnswersAndNothingRuns) {
  FakeApp app;
  FakeCommands commands;
  ASSERT_TRUE(run(app, commands, "start_core", kStartArgs).answers.at(0).ok);
  commands.ran.clear();
  struct Case {
    std::string name, args, error;
  };
  const std::string sc = "` of command `start_core`: ";
  const std::string u16 = "an unsigned 16-bit integer (0 to 65535)";
  // Parameters are read in order and the first failure wins: in the first case configText is
  // missing, so the bad port is never looked at. For a 16-bit port, 65536 and 1e309 are range
  // errors while 2080.5 is a type error. -1e309 overflows a double, so it is reported by what it
  // is even where a string is expected.
  const Case cases[] = {
      {"start_core", R"({"localSocksHost":"h","localSocksPort":-1})",
       "invalid argument `configText" + sc + "the key is missing"},
      {"start_core", R"({"configText":"{}","localSocksPort":"2080"})",
       "invalid argument `localSocksHost" + sc + "the key is missing"},
      {"start_core", R"({"configText":"{}","localSocksHost":"h","localSocksPort":65536})",
       "invalid argument `localSocksPort" + sc + "out of range: expected " + u16},
      {"start_core", R"({"configText":"{}","localSocksHost":"h","localSocksPort":2080.5})",
       "invalid argument `localSocksPort" + sc +
           "wrong type: found a number with a fraction or an exponent, expected " + u16},
      {"start_core", R"({"configText":"{}","localSocksHost":"h","localSocksPort":1e309})",
       "invalid argument `localSocksPort" + sc + "out of range: expected " + u16},
      {"start_core", R"({"configText":-1e309,"localSocksHost":"h","localSocksPort":2080})",
       "invalid argument `configText" + sc +
           "wrong type: found a number too large for a double, expected a string"},
      {"start_core", R"({"configText":"{}","localSocksHost":"h","localSocksPort":null})",
       "invalid argument `localSocksPort" + sc + "wrong type: found null, expected " + u16},
      {"start_core", "[1]",
       "invalid argument `configText" + sc + "the arguments are an array, not a JSON object"},
      {"enable_system_proxy", R"({"host":1,"port":"x"})",
       "invalid argument `host` of command `enable_system_proxy`: wrong type: found an integer, "
       "expected a string"},
      {"http_request_text", R"({"method":"GET","url":"u","timeoutMs":-1})",
       "invalid argument `timeoutMs` of command `http_request_text`: out of range: expected an "
       "unsigned 64-bit integer (0 to 18446744073709551615)"},
      {"http_request_text", R"({"method":"GET","url":"u","timeoutMs":"15000"})",
       "invalid argument `timeoutMs` of command `http_request_text`: wrong type: found a string, "
       "expected an unsigned 64-bit integer (0 to 18446744073709551615)"},
      {"http_request_text", R"({"url":"u","body":5})",
       "invalid argument `method` of command `http_request_text`: the key is missing"},
  };
  for (const auto& c : cases) {
    const Outcome out = run(app, commands, c.name, c.args);
    EXPECT_TRUE(out.handled);
    ASSERT_EQ(out.answers.size(), 1u) << c.args;
    EXPECT_FALSE(out.answers[0].ok);
    EXPECT_EQ(weft::Json::parse(out.answers[0].json).get<std::string>(), c.error) << c.args;
  }
  EXPECT_TRUE(commands.ran.empty());
  const auto core = app.state().core.lock();
  EXPECT_EQ((*core)->host, "127.0.0.1");
  EXPECT_EQ((*core)->port, 2080);

  // Raw bytes are refused for the first parameter read from the argument object.
  Answers answers;
  // Raw bytes fail on the first parameter read, host, before port is reached.
  auto call = make_call("enable_system_proxy", weft::RawBody{{1, 2, 3}}, app.app, answers);
  EXPECT_TRUE(talvo_windows::route_command(call, commands));
  ASSERT_EQ(answers.list.size(), 1u);
  EXPECT_EQ(answers.list[0].json,
            R"("invalid argument `host` of command `enable_system_proxy`: the call carried raw )"
            R"(bytes instead of a JSON argument object")");
}

TEST(Dispatch, ThrowingCommandPoisonsOnlyTheLockItHeld) {
  FakeApp app;
  FakeCommands commands;
  // The fake throws while holding the core lock when its text argument equals kThrowWhileLocked,
  // and the answer hides the exception's text.
  const Outcome thrown = run(app, commands, "start_core",
                             std::string(R"({"configText":")") + talvo_test::kThrowWhileLocked +
                                 R"(","localSocksHost":"","localSocksPort":0})");
  ASSERT_EQ(thrown.answers.size(), 1u);
  EXPECT_FALSE(thrown.answers[0].ok);
  // The exception's own text stays inside.
  EXPECT_EQ(thrown.answers[0].json, R"("command `start_core` failed unexpectedly")");
  EXPECT_TRUE(app.state().core.poisoned());
  EXPECT_FALSE(app.state().proxy.poisoned());

  // The poison persists: each later core command fails, including a repeated one.
  for (const char* name : {"core_status", "stop_core", "core_status"}) {
    const Outcome out = run(app, commands, name, "{}");
    ASSERT_EQ(out.answers.size(), 1u);
    EXPECT_EQ(out.answers[0].json, R"("Failed to lock core state")") << name;
  }
  EXPECT_EQ(run(app, commands, "start_core", kStartArgs).answers.at(0).json,
            R"("Failed to lock core state")");
  // The proxy lock is untouched, so proxy and HTTP commands still succeed.
  EXPECT_EQ(
      run(app, commands, "enable_system_proxy", R"({"host":"h","port":1})").answers.at(0).json,
      "null");
  EXPECT_TRUE(
      run(app, commands, "http_request_text", R"({"method":"GET","url":"u"})").answers.at(0).ok);

  // And the other way round.
  EXPECT_EQ(run(app, commands, "enable_system_proxy",
                std::string(R"({"host":")") + talvo_test::kThrowWhileLocked + R"(","port":1})")
                .answers.at(0)
                .json,
            R"("command `enable_system_proxy` failed unexpectedly")");
  // With the proxy lock now poisoned as well, restore_system_proxy gets the proxy lock error.
  EXPECT_EQ(run(app, commands, "restore_system_proxy", "{}").answers.at(0).json,
            R"("Failed to lock proxy state")");
}

}  // namespace

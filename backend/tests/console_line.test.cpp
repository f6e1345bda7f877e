/*
 * Drives answer_console_line over a built application whose invoke handler routes commands to a
 * fake command set. Each input line is a JSON object with a "cmd" string and optional "args", and
 * it yields one compact reply line: {"ok":true,"value":...} or {"ok":false,"error":...}. The state
 * and handler are set on the builder before build() consumes the context.
 */
#include "console_line.hpp"

#include <gtest/gtest.h>

#include "dispatch.hpp"
#include "fake_commands.hpp"

namespace {

TEST(ConsoleLine, EachLineGetsOneAnswerLine) {
  talvo_test::FakeCommands commands;
  weft::Builder builder;
  ASSERT_TRUE(builder.manage(std::make_unique<talvo_test::FakeState>()).ok());
  builder.invoke_handler(
      [&](weft::Invoke& call) { return talvo_windows::route_command(call, commands); });
  weft::ApplicationContext context;
  context.config.identifier = "test.console";
  auto app = std::move(builder.build(std::move(context))).value();

  struct Case {
    const char* in;
    const char* out;
  };
  // Surrounding whitespace and key order do not matter, and a "FAIL" method makes the fake request
  // fail. Argument errors name the first missing or bad parameter. Broken lines report where
  // parsing stopped: byte 1 for the empty line, and byte 21 for the object cut off after its 20
  // characters.
  const Case cases[] = {
      {R"({"cmd":"core_status"})",
       R"({"ok":true,"value":{"running":false,"pid":null,"config_path":null,"log_path":null,)"
       R"("local_socks_host":"127.0.0.1","local_socks_port":2080,"last_error":null}})"},
      {R"({"cmd":"enable_system_proxy","args":{"host":"127.0.0.1","port":2080}})",
       R"({"ok":true,"value":null})"},
      {R"( {"args":{"method":"GET","url":"u"}, "cmd":"http_request_text"} )",
       R"({"ok":true,"value":"GET u <none> <default>"})"},
      {R"({"cmd":"http_request_text","args":{"method":"FAIL","url":"u"}})",
       R"({"ok":false,"error":"request failed"})"},
      {R"({"cmd":"start_core","args":{"localSocksPort":1}})",
       R"({"ok":false,"error":"invalid argument `configText` of command `start_core`: the key is missing"})"},
      {R"({"cmd":"enable_system_proxy","args":{"host":"h","port":1e309}})",
       R"x({"ok":false,"error":"invalid argument `port` of command `enable_system_proxy`: out of range: expected an unsigned 16-bit integer (0 to 65535)"})x"},
      {R"({"cmd":"start_core","args":"x"})",
       R"({"ok":false,"error":"invalid argument `configText` of command `start_core`: the arguments are a string, not a JSON object"})"},
      {R"({"cmd":"Core_status"})", R"({"ok":false,"error":"command `Core_status` not found"})"},
      {R"({"cmd":7})", R"({"ok":false,"error":"the line has no \"cmd\" string"})"},
      {R"({"args":{}})", R"({"ok":false,"error":"the line has no \"cmd\" string"})"},
      {R"(["core_status"])", R"({"ok":false,"error":"the line is not a JSON object"})"},
      {"", R"({"ok":false,"error":"the line is not a JSON object: invalid JSON at byte 1"})"},
      {R"({"cmd":"core_status")",
       R"({"ok":false,"error":"the line is not a JSON object: invalid JSON at byte 21"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(talvo_windows::answer_console_line(app, c.in), c.out);
  // Only the four lines whose arguments were accepted reached a command, counting the failed
  // request. Refused arguments, unknown names and broken lines ran nothing.
  EXPECT_EQ(commands.ran, (std::vector<std::string>{"core_status", "enable_system_proxy",
                                                    "http_request_text", "http_request_text"}));
}

}  // namespace

/*
 * Runs the backend console with six JSON lines on standard input and compares its whole standard
 * output. It expects one answer line per input in order: malformed JSON, an out-of-range port, a
 * time-out given as text and an unknown command each get an error, while the process still exits
 * with zero and writes nothing to standard error.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/run_program.hpp"

namespace {

TEST(TalvoInvoke, AnswersEveryLineAndEndsWithZero) {
  const std::wstring exe = talvo_test::own_folder() + L"\\..\\bin\\talvo-invoke.exe";
  // The first line ends in CR LF and the last has no newline, so both line ends and a bare end of
  // input are accepted.
  const std::string input =
      "{\"cmd\":\"core_status\"}\r\n"
      "not json\n"
      "{\"cmd\":\"start_core\",\"args\":{\"configText\":\"{}\",\"localSocksHost\":\"\","
      "\"localSocksPort\":65536}}\n"
      "{\"cmd\":\"http_request_text\",\"args\":{\"method\":\"GET\",\"url\":\"\xe6\x97\xa5\","
      "\"timeoutMs\":\"15000\"}}\n"
      "{\"cmd\":\"nope\"}\n"
      "{\"cmd\":\"stop_core\",\"args\":{\"state\":1}}";
  const auto run = talvo_test::run_program(exe, {}, input);
  ASSERT_EQ(run.start_error, 0u);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.err, "");
  // The state reported while no core runs; stop_core answers with it as well, despite its extra
  // argument.
  const std::string status =
      R"x({"running":false,"pid":null,"config_path":null,"log_path":null,)x"
      R"x("local_socks_host":"127.0.0.1","local_socks_port":2080,"last_error":null})x";
  const std::string expected =
      "{\"ok\":true,\"value\":" + status + "}\n" +
      R"x({"ok":false,"error":"the line is not a JSON object: invalid JSON at byte 2"})x"
      "\n"
      R"x({"ok":false,"error":"invalid argument `localSocksPort` of command `start_core`: )x"
      R"x(out of range: expected an unsigned 16-bit integer (0 to 65535)"})x"
      "\n"
      R"x({"ok":false,"error":"invalid argument `timeoutMs` of command `http_request_text`: )x"
      R"x(wrong type: found a string, expected an unsigned 64-bit integer )x"
      R"x((0 to 18446744073709551615)"})x"
      "\n"
      R"x({"ok":false,"error":"command `nope` not found"})x"
      "\n"
      "{\"ok\":true,\"value\":" +
      status + "}\n";
  EXPECT_EQ(run.out, expected);
}

}  // namespace

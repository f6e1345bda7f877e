// The command bridge: decoding calls, the origin and key checks, answers, the web-message form,
// and the init script run in Node.

#include "bridge.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <variant>

#include "bridge_script.hpp"
#include "origin.hpp"
#include "weft/json.hpp"

namespace weft {
namespace {

// The one origin the fixture's bridge accepts; the tests vary its port and scheme to show that the
// comparison is exact.
constexpr std::string_view kOrigin = "http://weft.localhost";

// Builds the same key on every call, so a call made with good_call() always carries the fixture's
// key. Each byte is i * 37 + 11 cut to eight bits: byte 1 is 48, and byte 7 is 270, which becomes
// 14.
InvokeKey test_key() {
  std::uint8_t bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return InvokeKey::from_bytes(bytes);
}

// A bridge whose handler records what ran and answers "echo" with the call's body; its
// permission check records what it saw and refuses "refused".
struct Fixture {
  // The commands the handler saw, in order; the tests use it to prove that a refused call never
  // reaches the handler.
  std::vector<std::string> ran;
  // One "command@window_label" entry for each call that reached the permission check.
  std::vector<std::string> checked;
  std::vector<InvokeResponse> answers;
  // The handler returns true once it has taken the call and false for a command it does not know.
  // On false the bridge itself answers with command_not_found_text, as the "nope" case shows.
  Bridge bridge{test_key(), std::string(kOrigin),
                [this](const Invoke& call) -> Result<void> {
                  checked.push_back(call.command + "@" + call.window_label);
                  if (call.command == "refused") return Error{"not allowed"};
                  return {};
                },
                [this](Invoke& call) {
                  ran.push_back(call.command);
                  if (call.command == "echo") {
                    // A raw call carries bytes, not JSON; echo answers them as a JSON array, so
                    // the bytes 0, 1 and 255 come back as [0,1,255].
                    if (const auto* raw = std::get_if<RawBody>(&call.body)) {
                      call.responder.resolve_json(Json(raw->bytes).dump());
                    } else {
                      call.responder.resolve_json(std::get<Json>(call.body).dump());
                    }
                    return true;
                  }
                  if (call.command == "fails") {
                    call.responder.reject("Failed to lock core state");
                    return true;
                  }
                  if (call.command == "throws") throw std::runtime_error("boom");
                  if (call.command == "silent") return true;
                  return false;
                }};

  // Dispatches one call and collects what the callback receives. answers is cleared first, so a
  // count of one means this call was answered exactly once and synchronously. An empty
  // InvokeResponse is returned when nothing came, so the test can go on after the failed
  // expectation.
  InvokeResponse call(BridgeCall c) {
    answers.clear();
    bridge.dispatch(std::move(c), [this](InvokeResponse r) { answers.push_back(std::move(r)); });
    EXPECT_EQ(answers.size(), 1u) << "every call is answered exactly once";
    return answers.empty() ? InvokeResponse{} : answers.front();
  }
};

// A call that passes the origin and key checks; each test changes only the one field it is about.
BridgeCall good_call(std::string command, std::string body = "{}") {
  BridgeCall c;
  c.command = std::move(command);
  c.origin = std::string(kOrigin);
  c.key = test_key().text();
  c.body = std::move(body);
  return c;
}

// Error answers are JSON string values, so the expected texts are compared in their quoted,
// escaped form.
std::string json_text(std::string_view s) { return Json(std::string(s)).dump(); }

// Eight generated keys must each be 64 lowercase hex characters and all differ. matches must
// accept only the exact text and refuse empty, one character changed, one character short, one
// character extra and all zeros.
TEST(InvokeKey, IsRandomHexAndComparesExactly) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto key = InvokeKey::generate();
    ASSERT_TRUE(key.ok()) << key.error();
    const std::string& text = key.value().text();
    ASSERT_EQ(text.size(), 64u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 8u);

  const InvokeKey key = test_key();
  std::string flipped = key.text();
  // Puts a different hex digit in the last place, so only one character differs from the real key.
  flipped[63] = flipped[63] == 'a' ? 'b' : 'a';
  EXPECT_TRUE(key.matches(key.text()));
  for (const std::string& wrong :
       {std::string(), flipped, key.text().substr(0, 63), key.text() + "0", std::string(64, '0')}) {
    EXPECT_FALSE(key.matches(wrong)) << wrong;
  }
}

// The origin is compared as a whole string, so a different port, a different scheme, an empty
// origin or the opaque "null" are all refused. A missing key and an empty key get the same refusal
// as a wrong one.
TEST(Bridge, RefusesWrongOriginOrKeyWithoutRunningAnything) {
  struct Case {
    const char* name;
    std::string origin;
    std::optional<std::string> key;
    std::string expected;
  };
  const std::string cmd = "core_status";
  std::string wrong_key = test_key().text();
  // Changes the first character to another hex digit, so the key keeps its length and format but
  // no longer matches.
  wrong_key[0] = wrong_key[0] == 'f' ? 'e' : 'f';
  const Case cases[] = {
      {"foreign origin", "http://evil.example", test_key().text(),
       refused_origin_text(cmd, "http://evil.example")},
      {"other port", "http://weft.localhost:8080", test_key().text(),
       refused_origin_text(cmd, "http://weft.localhost:8080")},
      {"other scheme", "https://weft.localhost", test_key().text(),
       refused_origin_text(cmd, "https://weft.localhost")},
      {"no origin", "", test_key().text(), refused_origin_text(cmd, "")},
      {"opaque origin", "null", test_key().text(), refused_origin_text(cmd, "null")},
      {"missing key", std::string(kOrigin), std::nullopt, refused_key_text(cmd)},
      {"empty key", std::string(kOrigin), std::string(), refused_key_text(cmd)},
      {"wrong key", std::string(kOrigin), wrong_key, refused_key_text(cmd)},
  };
  for (const auto& c : cases) {
    // A fresh fixture for each case, so a command run in an earlier case cannot hide a wrong run
    // in this one.
    Fixture f;
    BridgeCall call = good_call(cmd);
    call.origin = c.origin;
    call.key = c.key;
    const InvokeResponse r = f.call(call);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.json, json_text(c.expected)) << c.name;
    EXPECT_TRUE(f.ran.empty()) << c.name;
    // A refusal must not repeat the key back, or a page at a foreign origin could read it from the
    // answer.
    EXPECT_EQ(r.json.find(test_key().text()), std::string::npos) << "the key is never shown";
  }
}

TEST(Bridge, RunsAcceptedCallsAndAnswersEveryOutcome) {
  struct Case {
    std::string command;
    std::string body;
    bool raw;
    bool ok;
    std::string json;
    bool runs;
  };
  // runs is false only for the body that does not parse, so arguments are parsed before the
  // handler is called. "Echo" reaching the handler and then being not found shows that command
  // names are matched case-sensitively. In the first case the echoed body comes back with its keys
  // reordered, as the Json dump writes them.
  const Case cases[] = {
      {"echo", R"({"b":[1,2],"a":"x"})", false, true, R"({"a":"x","b":[1,2]})", true},
      {"echo", std::string("\0\x01\xff", 3), true, true, "[0,1,255]", true},
      {"fails", "{}", false, false, json_text("Failed to lock core state"), true},
      {"nope", "{}", false, false, json_text(command_not_found_text("nope")), true},
      {"Echo", "{}", false, false, json_text(command_not_found_text("Echo")), true},
      {"throws", "{}", false, false, json_text("The command \"throws\" failed unexpectedly"), true},
      {"silent", "{}", false, false, json_text("The command \"silent\" ended without an answer"),
       true},
      {"echo", "{not json", false, false, json_text(parse_args("{not json").error()), false},
  };
  for (const auto& c : cases) {
    Fixture f;
    BridgeCall call = good_call(c.command, c.body);
    call.raw = c.raw;
    const InvokeResponse r = f.call(call);
    EXPECT_EQ(r.ok, c.ok) << c.command << " " << c.body;
    EXPECT_EQ(r.json, c.json) << c.command;
    EXPECT_EQ(f.ran.size(), c.runs ? 1u : 0u) << c.command;
  }
}

// The order is origin and key first, then the permission check, then the handler. A foreign call
// never reaches the check, and a refused one never reaches the handler. The check sees the window
// label, which good_call leaves empty, hence "echo@".
TEST(Bridge, PermissionCheckRunsAfterOriginAndKeyAndCanRefuse) {
  Fixture f;
  BridgeCall foreign = good_call("echo");
  foreign.origin = "http://evil.example";
  f.call(foreign);
  EXPECT_TRUE(f.checked.empty());
  BridgeCall refused = good_call("refused");
  refused.window_label = "main";
  EXPECT_EQ(f.call(refused).json, json_text("not allowed"));
  EXPECT_TRUE(f.ran.empty());
  EXPECT_TRUE(f.call(good_call("echo")).ok);
  EXPECT_EQ(f.checked, (std::vector<std::string>{"refused@main", "echo@"}));
}

// A default-constructed PermissionCheck refuses every call without running the handler, instead of
// letting calls through.
TEST(Bridge, WithoutAPermissionCheckEveryCallIsRefused) {
  std::vector<std::string> ran;
  Bridge bridge(test_key(), std::string(kOrigin), PermissionCheck(), [&](Invoke& call) {
    ran.push_back(call.command);
    call.responder.resolve_json("null");
    return true;
  });
  std::optional<InvokeResponse> answer;
  bridge.dispatch(good_call("echo"), [&](InvokeResponse r) { answer = std::move(r); });
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(
      answer->json,
      json_text("The command bridge refused the call of \"echo\": it has no permission check"));
  EXPECT_TRUE(ran.empty());
}

TEST(BridgeHttp, DecodesCallsAndRefusesMalformedOnes) {
  // Header names are matched case-insensitively, and the parameter after the media type is
  // ignored.
  const Headers json_headers = {{"content-type", "application/json; charset=UTF-8"},
                                {"Origin", std::string(kOrigin)},
                                {"weft-invoke-key", "k"}};
  // The command name is taken from the path after the prefix and percent-decoded, so %5F becomes
  // '_'. The query string is dropped.
  auto ok = decode_http_call("POST", "/__weft/invoke/start%5Fcore?x=1", json_headers, "{}");
  ASSERT_TRUE(std::holds_alternative<BridgeCall>(ok));
  const auto& call = std::get<BridgeCall>(ok);
  EXPECT_EQ(call.command, "start_core");
  EXPECT_EQ(call.origin, kOrigin);
  EXPECT_EQ(call.key, std::optional<std::string>("k"));
  EXPECT_FALSE(call.raw);
  EXPECT_EQ(call.body, "{}");

  // An octet-stream body marks the call raw. With no Origin or key header, the origin is empty and
  // the key is absent, and the bridge refuses such calls later.
  auto raw = decode_http_call("POST", "/__weft/invoke/up",
                              {{"Content-Type", "application/octet-stream"}}, "ab");
  ASSERT_TRUE(std::holds_alternative<BridgeCall>(raw));
  EXPECT_TRUE(std::get<BridgeCall>(raw).raw);
  EXPECT_FALSE(std::get<BridgeCall>(raw).key.has_value());
  EXPECT_EQ(std::get<BridgeCall>(raw).origin, "");

  struct Bad {
    std::string method, target;
    Headers headers;
    int status;
  };
  // Any method other than POST gives 405. A bad or cut-off percent escape gives 404. A missing or
  // other content type gives 415. Every refusal is marked "error" in the result header and carries
  // a JSON string body.
  const Bad bad[] = {
      {"GET", "/__weft/invoke/core_status", json_headers, 405},
      {"POST", "/__weft/invoke/bad%zz", json_headers, 404},
      {"POST", "/__weft/invoke/bad%4", json_headers, 404},
      {"POST", "/__weft/invoke/core_status", {{"Content-Type", "text/plain"}}, 415},
      {"POST", "/__weft/invoke/core_status", {}, 415},
  };
  for (const auto& b : bad) {
    auto r = decode_http_call(b.method, b.target, b.headers, "{}");
    ASSERT_TRUE(std::holds_alternative<BridgeHttpReply>(r)) << b.target;
    const auto& reply = std::get<BridgeHttpReply>(r);
    EXPECT_EQ(reply.status, b.status) << b.target;
    EXPECT_EQ(find_header(reply.headers, "weft-invoke-result"),
              std::optional<std::string_view>("error"));
    EXPECT_TRUE(Json::parse(reply.body).is_string());
  }

  // A success is sent with status 200 and its JSON unchanged as the body; a failure is sent with
  // 400. The result header carries the outcome in both cases.
  const auto good = encode_http_reply({true, R"({"running":false})"});
  EXPECT_EQ(good.status, 200);
  EXPECT_EQ(find_header(good.headers, kInvokeResultHeader), std::optional<std::string_view>("ok"));
  EXPECT_EQ(good.body, R"({"running":false})");
  const auto failed = encode_http_reply({false, json_text("x")});
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(find_header(failed.headers, kInvokeResultHeader),
            std::optional<std::string_view>("error"));
}

TEST(BridgeWebMessage, DecodesCallsAndIgnoresOtherMessages) {
  // The origin comes from the page URL, not from the message. Scheme and host are lowercased, the
  // default port 80 is dropped, and the path, query and fragment are cut. The numeric id is kept
  // as the text "7", and the args string becomes the body.
  auto m = decode_web_message(
      R"({"__weft":"invoke","id":7,"command":"core_status","key":"k","args":"{\"a\":1}"})",
      "HTTP://Weft.LocalHost:80/index.html?x#y");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->id, "7");
  EXPECT_EQ(m->call.origin, kOrigin);
  EXPECT_EQ(m->call.command, "core_status");
  EXPECT_EQ(m->call.key, std::optional<std::string>("k"));
  EXPECT_EQ(m->call.body, R"({"a":1})");
  EXPECT_FALSE(m->call.raw);

  // A "raw" field is base64 text; it is decoded to bytes and marks the call raw.
  auto raw = decode_web_message(R"({"__weft":"invoke","id":1,"command":"up","raw":"AAH/"})",
                                "http://weft.localhost/");
  ASSERT_TRUE(raw.has_value());
  EXPECT_TRUE(raw->call.raw);
  EXPECT_EQ(raw->call.body, std::string("\0\x01\xff", 3));
  EXPECT_FALSE(raw->call.key.has_value());

  // Anything that is not an invoke message with an id and a command gives nullopt, so other
  // messages on the channel pass by. This covers a bare string, a reply, an invoke missing its
  // fields, an unrelated object and text that is not JSON.
  for (const char* other : {R"("text")", R"({"__weft":"reply","id":1})", R"({"__weft":"invoke"})",
                            R"({"type":"page"})", "not json"}) {
    EXPECT_FALSE(decode_web_message(other, "http://weft.localhost/").has_value()) << other;
  }
  // The id is written back as a number, and the answer's JSON is spliced in as the value without
  // quoting.
  EXPECT_EQ(encode_web_message_reply("3", {true, R"({"a":null})"}),
            R"({"__weft":"reply","id":3,"ok":true,"value":{"a":null}})");
  EXPECT_EQ(encode_web_message_reply("4", {false, R"("bad")"}),
            R"({"__weft":"reply","id":4,"ok":false,"value":"bad"})");
}

TEST(BridgeWebMessage, OriginOfUrl) {
  // Default ports (80 for http, 443 for https), user info, paths and fragments are dropped.
  // Brackets around an IPv6 host are kept. A URL with no host gives the empty origin, which the
  // bridge never accepts.
  const std::pair<const char*, const char*> cases[] = {
      {"http://weft.localhost/index.html", "http://weft.localhost"},
      {"http://weft.localhost:80/", "http://weft.localhost"},
      {"https://a.example:443/x", "https://a.example"},
      {"http://127.0.0.1:5173/?q", "http://127.0.0.1:5173"},
      {"http://user:pw@host.example:81#f", "http://host.example:81"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://[::1]/", "http://[::1]"},
      {"about:blank", ""},
      {"", ""},
      {"http:///path", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(origin_of_url(url), origin) << url;
}

TEST(BridgeScript, IsInjectedBeforeTheModuleScript) {
  // The script goes just before the first module script in the head, with tag names matched
  // case-insensitively. A classic script already in the head stays in front of it. A module script
  // in the body is not a target, so the script is placed at the end of the head. Without a head,
  // the script is put first.
  const std::pair<std::string, std::string> cases[] = {
      {R"(<html><head><title>t</title><script type="module" src="/a.js"></script></head></html>)",
       R"(<html><head><title>t</title><script>S</script><script type="module" src="/a.js"></script></head></html>)"},
      {R"(<HEAD><SCRIPT TYPE="module">x</SCRIPT></HEAD>)",
       R"(<HEAD><script>S</script><SCRIPT TYPE="module">x</SCRIPT></HEAD>)"},
      {"<head><script>classic()</script></head><body><script type=\"module\"></script>",
       "<head><script>classic()</script><script>S</script></head><body><script "
       "type=\"module\"></script>"},
      {"<p>no head</p>", "<script>S</script><p>no head</p>"},
  };
  for (const auto& [html, expected] : cases) EXPECT_EQ(inject_bridge_script(html, "S"), expected);
}

TEST(BridgeScript, HoldsNoMarkupAndRunsInNode) {
  const InvokeKey key = test_key();
  const std::string origin = "http://127.0.0.1:4567";
  const std::string script = bridge_init_script(origin, key);
  // Any "</" in the script could close the surrounding <script> element early, so the script must
  // contain none.
  EXPECT_EQ(script.find("</"), std::string::npos) << "safe inside a <script> element";
  EXPECT_NE(script.find(key.text()), std::string::npos);

  // The directory name takes eight key characters, so two runs with different keys do not share a
  // file.
  const auto dir =
      std::filesystem::temp_directory_path() / ("weft-bridge-" + key.text().substr(0, 8));
  std::filesystem::create_directories(dir);
  const auto path = dir / "init.js";
  std::ofstream(path, std::ios::binary) << script;
  const std::string harness = std::string(TALVO_TEST_DATA_DIR) + "/bridge-script-harness.mjs";
  // The harness gets the script path, the origin and the key. Stderr is merged into the output, so
  // a failing run prints its message next to the failed status check.
  const std::string command =
      "node \"" + harness + "\" \"" + path.string() + "\" " + origin + " " + key.text() + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) output += buf;
  const int status = pclose(pipe);
  // The directory is removed before the status is checked, so a failed run does not leave files
  // behind.
  std::filesystem::remove_all(dir);
  EXPECT_EQ(status, 0) << output;
}

// The service answers bridge calls at once on the calling thread. Page requests go to the worker
// task list, and their answers are completed through tasks posted to the main thread. The test
// runs both queues by hand to show the order.
TEST(OriginService, RoutesBridgeCallsAndServesPagesWithTheScript) {
  Fixture f;
  std::vector<Task> worker, main_thread;
  OriginServiceParts parts;
  parts.serve_asset = [](std::string_view target) {
    if (target == "/app.js")
      return OriginResponse{200, {{"Content-Type", "text/javascript"}}, "js"};
    return OriginResponse{200, {{"Content-Type", "text/html"}}, "<head></head>"};
  };
  parts.run_on_worker = [&](Task t) { worker.push_back(std::move(t)); };
  parts.post_to_main = [&](Task t) { main_thread.push_back(std::move(t)); };
  parts.document_script = "S";
  OriginService service(f.bridge, std::move(parts));

  std::vector<OriginResponse> got;
  auto sink = [&](OriginResponse r) { got.push_back(std::move(r)); };
  service.handle({"POST",
                  "/__weft/invoke/echo",
                  {{"Content-Type", "application/json"},
                   {"Origin", std::string(kOrigin)},
                   {"Weft-Invoke-Key", test_key().text()}},
                  R"({"n":1})",
                  "main",
                  "main"},
                 sink);
  ASSERT_EQ(got.size(), 1u) << "bridge calls are answered at once, on the calling thread";
  EXPECT_EQ(got[0].status, 200);
  EXPECT_EQ(got[0].body, R"({"n":1})");
  // The same call without an origin or key is answered with 400, and the handler does not run a
  // second time.
  service.handle(
      {"POST", "/__weft/invoke/echo", {{"Content-Type", "application/json"}}, "{}", "", ""}, sink);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].status, 400);
  EXPECT_EQ(f.ran, std::vector<std::string>{"echo"});

  service.handle({"GET", "/", {}, {}, "", ""}, sink);
  service.handle({"GET", "/app.js", {}, {}, "", ""}, sink);
  // Methods other than GET and POST are refused with 405 at once, without queuing any work.
  service.handle({"DELETE", "/", {}, {}, "", ""}, sink);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].status, 405);
  ASSERT_EQ(worker.size(), 2u);
  for (auto& t : worker) t();
  EXPECT_EQ(got.size(), 3u) << "page answers are completed on the main thread";
  for (auto& t : main_thread) t();
  ASSERT_EQ(got.size(), 5u);
  // HTML gets the document script injected into its head; JavaScript is passed through unchanged.
  EXPECT_EQ(got[3].body, "<head><script>S</script></head>");
  EXPECT_EQ(got[4].body, "js");
}

}  // namespace
}  // namespace weft

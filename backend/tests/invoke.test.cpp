/*
 * Checks the argument layer of the invoke path. parse_args turns the call's JSON text into its
 * body. take_arg<T> converts one named member and, on failure, builds the whole text "invalid
 * argument `name` of command `cmd`: reason". plain_json turns a parsed body into ordinary JSON,
 * and Responder sends at most one answer. take_app and take_state come from the application rather
 * than from the arguments, and handle_invoke rejects any command its handler does not take.
 */
#include "weft/invoke.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "weft/app.hpp"

namespace {

// Puts the parsed text into the call's body. A parse failure is recorded as a test failure, and a
// default Json is used so the rows that follow still run.
weft::Invoke call_with(std::string_view args_json) {
  weft::Invoke call;
  call.command = "start_core";
  auto parsed = weft::parse_args(args_json);
  EXPECT_TRUE(parsed.ok()) << args_json;
  call.body = parsed.ok() ? parsed.value() : weft::Json();
  return call;
}

// Fixed because call_with always names start_core and check_rows always asks for the member v.
const std::string kPrefix = "invalid argument `v` of command `start_core`: ";
const std::string kU16Range =
    kPrefix + "out of range: expected an unsigned 16-bit integer (0 to 65535)";
const std::string kU64Range =
    kPrefix + "out of range: expected an unsigned 64-bit integer (0 to 18446744073709551615)";
// Builds the wrong-type text; for example, wrong("a string", kU16) ends "found a string, expected
// an unsigned 16-bit integer (0 to 65535)".
std::string wrong(std::string found, std::string expected) {
  return kPrefix + "wrong type: found " + found + ", expected " + expected;
}
const std::string kMissing = kPrefix + "the key is missing";

// One row: the argument object, and the value or the whole rejection text.
template <class T>
struct Row {
  // When value is set the row expects success with that value; otherwise error is the full text,
  // compared exactly.
  std::string args;
  std::optional<T> value;
  std::string error;
};

// An ASSERT failing inside the loop returns from check_rows, so the rows after a failed one are
// not checked.
template <class T>
void check_rows(const std::vector<Row<T>>& rows) {
  for (const auto& row : rows) {
    const weft::Invoke call = call_with(row.args);
    const auto got = weft::take_arg<T>(call, "v");
    if (row.value) {
      ASSERT_TRUE(got.ok()) << row.args << ": " << got.error();
      EXPECT_EQ(got.value(), *row.value) << row.args;
    } else {
      ASSERT_FALSE(got.ok()) << row.args;
      EXPECT_EQ(got.error(), row.error) << row.args;
    }
  }
}

const std::string kU16 = "an unsigned 16-bit integer (0 to 65535)";
const std::string kU64 = "an unsigned 64-bit integer (0 to 18446744073709551615)";

// -0 is taken as 0. Integers beyond 64 bits, and numbers beyond a double, are out of range rather
// than of the wrong type. Any number written with a fraction or an exponent is of the wrong type
// even when its value is whole, as with 2080.0 or 2.08e3.
TEST(TakeArg, UnsignedSixteenBit) {
  check_rows<std::uint16_t>({
      {R"({"v":2080})", 2080, ""},
      {R"({"v":0})", 0, ""},
      {R"({"v":65535})", 65535, ""},
      {R"({"v":-0})", 0, ""},
      {R"({"v":65536})", std::nullopt, kU16Range},
      {R"({"v":-1})", std::nullopt, kU16Range},
      {R"({"v":18446744073709551616})", std::nullopt, kU16Range},
      {R"({"v":-99999999999999999999})", std::nullopt, kU16Range},
      // Beyond a double: out of range, not an infinity and not a broken text.
      {R"({"v":1e309})", std::nullopt, kU16Range},
      {R"({"v":-1e309})", std::nullopt, kU16Range},
      {R"({"v":1.5e400})", std::nullopt, kU16Range},
      {R"({"v":2080.0})", std::nullopt, wrong("a number with a fraction or an exponent", kU16)},
      {R"({"v":2.08e3})", std::nullopt, wrong("a number with a fraction or an exponent", kU16)},
      {R"({"v":2080.5})", std::nullopt, wrong("a number with a fraction or an exponent", kU16)},
      {R"({"v":"2080"})", std::nullopt, wrong("a string", kU16)},
      {R"({"v":null})", std::nullopt, wrong("null", kU16)},
      {R"({"v":true})", std::nullopt, wrong("a boolean", kU16)},
      {R"({"v":[2080]})", std::nullopt, wrong("an array", kU16)},
      {R"({"v":{}})", std::nullopt, wrong("an object", kU16)},
      {R"({"w":2080})", std::nullopt, kMissing},
  });
}

// A missing key and null both give an empty optional. The largest 64-bit value is taken, and one
// more is out of range.
TEST(TakeArg, OptionalUnsignedSixtyFourBit) {
  using O = std::optional<std::uint64_t>;
  check_rows<O>({
      {R"({"v":15000})", O(15000), ""},
      {R"({"v":18446744073709551615})", O(UINT64_MAX), ""},
      {R"({})", O(), ""},
      {R"({"v":null})", O(), ""},
      {R"({"v":18446744073709551616})", std::nullopt, kU64Range},
      {R"({"v":-1})", std::nullopt, kU64Range},
      {R"({"v":1e309})", std::nullopt, kU64Range},
      {R"({"v":1E+99999999999999999999})", std::nullopt, kU64Range},
      {R"({"v":15000.0})", std::nullopt, wrong("a number with a fraction or an exponent", kU64)},
      {R"({"v":1.5e4})", std::nullopt, wrong("a number with a fraction or an exponent", kU64)},
      {R"({"v":"15000"})", std::nullopt, wrong("a string", kU64)},
      {R"({"v":false})", std::nullopt, wrong("a boolean", kU64)},
  });
}

// An escaped NUL is kept inside the string, giving a length of 7. For a plain string, null is of
// the wrong type. The found text tells an integer, an integer too large for 64 bits and a number
// too large for a double apart.
TEST(TakeArg, TextAndOptionalText) {
  check_rows<std::string>({
      {R"({"v":"a\u0000b \"q\""})", std::string("a\0b \"q\"", 7), ""},
      {R"({"v":""})", std::string(), ""},
      {R"({"v":null})", std::nullopt, wrong("null", "a string")},
      {R"({"v":1})", std::nullopt, wrong("an integer", "a string")},
      {R"({"v":1e309})", std::nullopt, wrong("a number too large for a double", "a string")},
      {R"({"v":-1e309})", std::nullopt, wrong("a number too large for a double", "a string")},
      {R"({"v":123456789012345678901})", std::nullopt,
       wrong("an integer too large for 64 bits", "a string")},
      {R"({})", std::nullopt, kMissing},
      // The last of two equal keys counts.
      {R"({"v":"first","v":"second"})", std::string("second"), ""},
  });
  using O = std::optional<std::string>;
  // For an optional string, a missing key and null are both accepted, and the expected text
  // becomes "a string or null".
  check_rows<O>({
      {R"({"v":"{}"})", O("{}"), ""},
      {R"({})", O(), ""},
      {R"({"v":null})", O(), ""},
      {R"({"v":1})", std::nullopt, wrong("an integer", "a string or null")},
      {R"({"v":["x"]})", std::nullopt, wrong("an array", "a string or null")},
      {R"({"v":1e400})", std::nullopt,
       wrong("a number too large for a double", "a string or null")},
  });
}

// A raw body is refused for every member, even though its two bytes would read as an empty object,
// because raw bytes are never parsed as arguments.
TEST(TakeArg, BodyThatIsNoArgumentObject) {
  weft::Invoke call;
  call.command = "http_request_text";
  call.body = weft::RawBody{{0x7B, 0x7D}};
  const std::string raw =
      "invalid argument `body` of command `http_request_text`: the call carried raw bytes "
      "instead of a JSON argument object";
  // Even an optional member cannot be taken from raw bytes.
  EXPECT_EQ(weft::take_arg<std::optional<std::string>>(call, "body").error(), raw);

  struct Case {
    const char* json;
    const char* found;
  };
  // Each body here is valid JSON that is not an object, and the rejection names the kind that was
  // found instead.
  for (const Case c : {Case{"[]", "an array"}, Case{"\"x\"", "a string"}, Case{"null", "null"},
                       Case{"7", "an integer"}}) {
    call.body = weft::parse_args(c.json).value();
    EXPECT_EQ(weft::take_arg<std::optional<std::uint64_t>>(call, "timeoutMs").error(),
              std::string("invalid argument `timeoutMs` of command `http_request_text`: the "
                          "arguments are ") +
                  c.found + ", not a JSON object");
  }
}

// Every refusal begins "invalid JSON at byte " and never quotes the input, which the unterminated
// string holding hunter2 checks.
TEST(ParseArgs, RefusesBadTextByPositionOnly) {
  for (const char* text : {"", "{", "{\"configText\":\"hunter2", "{\"a\":1,}", "1e4x", "{} x"}) {
    const auto parsed = weft::parse_args(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error().rfind("invalid JSON at byte ", 0), 0u) << parsed.error();
    EXPECT_EQ(parsed.error().find("hunter2"), std::string::npos);
  }
}

// Too large or too small is judged by the number's value and not by its exponent's sign. A value
// too small for a double is kept as a float equal to 0.0, while one too large is refused when
// taken.
TEST(ParseArgs, TellsNumbersTooLargeForADoubleFromOnesTooSmall) {
  const std::string zeros(500, '0');
  struct Case {
    std::string number;
    bool too_large;
  };
  const Case cases[] = {
      {"1e309", true},
      {"-1.8e308", true},
      {"1" + zeros + "e-100", true},  // 1e400, though its exponent is negative
      {"0.00001e99999", true},
      {"1e-400", false},
      {"-1e-400", false},
      {"2e-324", false},
      {"0." + zeros + "1e100", false},  // 1e-401, though its exponent is positive
      {"1" + zeros + "e-99999", false},
  };
  for (const auto& c : cases) {
    const weft::Invoke call = call_with(R"({"v":)" + c.number + "}");
    if (c.too_large) {
      EXPECT_EQ(weft::take_arg<std::string>(call, "v").error(),
                wrong("a number too large for a double", "a string"))
          << c.number;
    } else {
      const weft::Json& v = std::get<weft::Json>(call.body).at("v");
      ASSERT_TRUE(v.is_number_float()) << c.number;
      EXPECT_EQ(v.get<double>(), 0.0) << c.number;
    }
  }
}

// Integers beyond 64 bits become doubles; for example, 18446744073709551616 becomes
// 1.8446744073709552e+19. Strings stay as they are. Any number beyond a double, however deeply
// nested, leaves no result at all.
TEST(PlainJson, ReadsBigIntegersAsDoublesAndRefusesWhatNoDoubleHolds) {
  const auto plain = weft::plain_json(
      weft::parse_args(R"({"a":[18446744073709551616,{"b":-99999999999999999999}],"c":"1e309"})")
          .value());
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->dump(), R"({"a":[1.8446744073709552e+19,{"b":-1e+20}],"c":"1e309"})");
  for (const std::string nested : {std::string(R"({"a":[1,{"b":1e309}]})"), std::string("[-1e400]"),
                                   "[1" + std::string(400, '0') + "]"}) {
    EXPECT_FALSE(weft::plain_json(weft::parse_args(nested).value()).has_value()) << nested;
  }
}

// The first answer wins and the later resolve_json is dropped. reject sends its message as a JSON
// string, with the quotes and the line end escaped.
TEST(Responder, AnswersOnceAndRejectsWithAJsonString) {
  std::vector<weft::InvokeResponse> sent;
  weft::Responder responder([&](weft::InvokeResponse r) { sent.push_back(std::move(r)); });
  responder.reject("Failed to lock \"core\" state\n");
  responder.resolve_json("null");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].ok);
  EXPECT_EQ(sent[0].json, R"("Failed to lock \"core\" state\n")");
  EXPECT_TRUE(responder.answered());
}

// The name is quoted exactly as given, with its case and its trailing space kept.
TEST(CommandNotFound, NamesTheCommand) {
  EXPECT_EQ(weft::command_not_found_text("start_Core "), "command `start_Core ` not found");
}

struct Managed {
  int n = 0;
};

// manage refuses a second state of the same type and names that type in its error. take_app
// ignores the body's "app" member and fails only while call.app is unset. take_state looks its
// state up by type on that application.
TEST(TakeAppAndState, ComeFromTheApplicationNotTheArguments) {
  weft::Builder builder;
  ASSERT_TRUE(builder.manage(std::make_unique<Managed>()).ok());
  const auto second = builder.manage(std::make_unique<Managed>());
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().find("Managed"), std::string::npos);
  weft::ApplicationContext context;
  context.config.identifier = "test.weft";
  auto app = builder.build(std::move(context));
  ASSERT_TRUE(app.ok()) << app.error();

  weft::Invoke call;
  call.command = "c";
  call.body = weft::parse_args(R"({"app":1,"state":"x"})").value();
  EXPECT_EQ(weft::take_app(call, "app").error(),
            "invalid argument `app` of command `c`: the call carries no application handle");
  call.app = &app.value().handle();
  EXPECT_EQ(weft::take_app(call, "app").value(), &app.value().handle());
  EXPECT_EQ(weft::take_state<Managed>(call, "state").value(),
            app.value().handle().try_state<Managed>());
  EXPECT_EQ(weft::take_state<int>(call, "state").error(),
            "invalid argument `state` of command `c`: no state of type int is managed");
}

// The handler sees both calls, and command names match case-sensitively. When it returns false,
// the app itself rejects the call with the not-found text as a JSON string.
TEST(App, UnknownCommandIsRejectedOnce) {
  weft::Builder builder;
  int seen = 0;
  builder.invoke_handler([&](weft::Invoke& call) {
    ++seen;
    if (call.command != "known") return false;
    call.responder.resolve_json("1");
    return true;
  });
  weft::ApplicationContext context;
  context.config.identifier = "test.weft";
  auto app = std::move(builder.build(std::move(context))).value();
  std::vector<weft::InvokeResponse> sent;
  for (const char* name : {"known", "Known"}) {
    weft::Invoke call;
    call.command = name;
    call.body = weft::Json::object();
    call.responder = weft::Responder([&](weft::InvokeResponse r) { sent.push_back(std::move(r)); });
    app.handle_invoke(call);
  }
  EXPECT_EQ(seen, 2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].ok);
  EXPECT_EQ(sent[0].json, "1");
  EXPECT_FALSE(sent[1].ok);
  EXPECT_EQ(sent[1].json, R"("command `Known` not found")");
}

}  // namespace

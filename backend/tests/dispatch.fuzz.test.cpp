// Random calls through parameter taking and the command routing: random JSON texts (many of
// them broken), raw bodies and command names near the real ones. Every call of one of the six
// names ends in exactly one answer, a rejected call runs nothing, nothing crashes or leaks (the
// sanitizers watch), and every answer is well-formed JSON.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include "dispatch.hpp"
#include "fake_commands.hpp"

namespace {

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t below(std::uint64_t n) { return rng_() % n; }

  std::string number() {
    static const char* const fixed[] = {
        "0",     "-0",   "2080",   "65535",  "65536",  "-1",   "2080.0", "2.08e3", "2080.5",
        "1e400", "-1e5", "1E-2",   "15000",  "18446744073709551615",      "18446744073709551616",
        "-9223372036854775808",    "-9223372036854775809", "99999999999999999999999999", "01",
        "1.",    ".5",   "--1",    "+1",     "0x10"};
    if (below(3) == 0) return std::to_string(static_cast<std::int64_t>(rng_()) >> below(64));
    return fixed[below(std::size(fixed))];
  }

  std::string string() {
    static const char* const fixed[] = {
        "\"\"",         "\"127.0.0.1\"", "\"GET\"",       "\"https://x/\"", "\"{}\"",
        "\"\\u0000\"",  "\"\\ud800\"",   "\"\\ud83d\\ude00\"", "\"\xc3\xa9\"", "\"\xff\"",
        "\"\\q\"",      "\"a\nb\"",      "\"2080\"",      "\"throw-while-locked\"", "\"FAIL\""};
    return fixed[below(std::size(fixed))];
  }

  std::string key() {
    static const char* const keys[] = {"configText", "localSocksHost", "localSocksPort",
                                       "host",       "port",           "method",
                                       "url",        "body",           "timeoutMs",
                                       "app",        "state",          "ConfigText",
                                       "",           "port ",          "\\u0070ort"};
    return std::string("\"") + keys[below(std::size(keys))] + "\"";
  }

  std::string value(int depth) {
    switch (depth > 3 ? below(5) : below(7)) {
      case 0: return "null";
      case 1: return below(2) ? "true" : "false";
      case 2: return number();
      case 3:
      case 4: return string();
      case 5: {
        std::string s = "[";
        for (std::uint64_t i = 0, n = below(4); i < n; ++i) s += (i ? "," : "") + value(depth + 1);
        return s + "]";
      }
      default: {
        std::string s = "{";
        for (std::uint64_t i = 0, n = below(6); i < n; ++i) {
          s += (i ? "," : "") + key() + ":" + value(depth + 1);
        }
        return s + "}";
      }
    }
  }

  // A text that is mostly an argument object, sometimes damaged.
  std::string args_text() {
    std::string s = below(8) == 0 ? value(2) : value(3 /* an object most of the time */);
    if (below(4) == 0) s = "{" + key() + ":" + value(1) + "," + key() + ":" + value(1) + "}";
    switch (below(10)) {
      case 0:
        if (!s.empty()) s.resize(below(s.size()));
        break;
      case 1:
        s.insert(below(s.size() + 1), 1, static_cast<char>(below(256)));
        break;
      case 2:
        if (!s.empty()) s[below(s.size())] = static_cast<char>(below(256));
        break;
      default:
        break;
    }
    return s;
  }

  std::string command() {
    std::string name(talvo_windows::kCommandNames[below(talvo_windows::kCommandNames.size())]);
    switch (below(6)) {
      case 0: name[below(name.size())] ^= 0x20; break;
      case 1: name.push_back(" \t\n"[below(3)]); break;
      case 2: name.resize(below(name.size())); break;
      default: break;
    }
    return name;
  }

 private:
  std::mt19937_64 rng_;
};

bool is_known(const std::string& name) {
  for (auto known : talvo_windows::kCommandNames) {
    if (known == name) return true;
  }
  return false;
}

TEST(DispatchFuzz, EveryCallEndsInExactlyOneWellFormedAnswer) {
  Generator gen(0x7a1'2026);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int calls = 0;
  // A fresh application now and then, so that poisoned locks do not hide the later paths.
  for (int round = 0; round < 40 && std::chrono::steady_clock::now() < deadline; ++round) {
    talvo_test::FakeApp app;
    talvo_test::FakeCommands commands;
    for (int i = 0; i < 1500; ++i, ++calls) {
      const std::string name = gen.command();
      weft::InvokeBody body;
      if (gen.below(20) == 0) {
        std::vector<std::uint8_t> bytes(gen.below(8));
        for (auto& b : bytes) b = static_cast<std::uint8_t>(gen.below(256));
        body = weft::RawBody{std::move(bytes)};
      } else {
        auto parsed = weft::parse_args(gen.args_text());
        if (!parsed) {
          ASSERT_EQ(parsed.error().rfind("invalid JSON at byte ", 0), 0u);
          continue;
        }
        body = std::move(parsed).value();
      }
      talvo_test::Answers answers;
      auto call = talvo_test::make_call(name, std::move(body), app.app, answers);
      const std::size_t ran_before = commands.ran.size();
      const bool handled = talvo_windows::route_command(call, commands);
      ASSERT_EQ(handled, is_known(name)) << name;
      if (!handled) {
        ASSERT_TRUE(answers.list.empty());
        ASSERT_EQ(commands.ran.size(), ran_before);
        continue;
      }
      ASSERT_EQ(answers.list.size(), 1u) << name;
      const auto& answer = answers.list[0];
      const auto decoded = weft::Json::parse(answer.json, nullptr, false);
      ASSERT_FALSE(decoded.is_discarded()) << answer.json;
      if (!answer.ok) {
        ASSERT_TRUE(decoded.is_string()) << answer.json;
        const auto text = decoded.get<std::string>();
        if (text.rfind("invalid argument `", 0) == 0) {
          // A rejected parameter: the command did not run.
          ASSERT_EQ(commands.ran.size(), ran_before) << text;
        } else {
          ASSERT_EQ(commands.ran.size(), ran_before + 1) << text;
        }
      } else {
        ASSERT_EQ(commands.ran.size(), ran_before + 1);
      }
    }
  }
  EXPECT_GT(calls, 10000);
}

TEST(DispatchFuzz, TakingAnyMemberOfAnyValueNeverThrows) {
  Generator gen(0xa11'2026);
  for (int i = 0; i < 30000; ++i) {
    auto parsed = weft::parse_args(gen.args_text());
    if (!parsed) continue;
    weft::Invoke call;
    call.command = "c";
    call.body = std::move(parsed).value();
    for (const char* key : {"port", "body", "timeoutMs", "url"}) {
      const auto u16 = weft::take_arg<std::uint16_t>(call, key);
      const auto u64 = weft::take_arg<std::optional<std::uint64_t>>(call, key);
      const auto text = weft::take_arg<std::string>(call, key);
      const auto opt = weft::take_arg<std::optional<std::string>>(call, key);
      // A member that is a JSON string is accepted by both text types and no number type.
      ASSERT_EQ(text.ok(), opt.ok() && opt.value().has_value());
      if (text.ok()) {
        ASSERT_FALSE(u16.ok());
        ASSERT_FALSE(u64.ok());
      }
      // Whatever a 16-bit member accepts, the 64-bit one accepts as the same number.
      if (u16.ok()) {
        ASSERT_TRUE(u64.ok());
        ASSERT_EQ(u64.value(), std::optional<std::uint64_t>(u16.value()));
      }
      for (const std::string* e : {u16.ok() ? nullptr : &u16.error(),
                                   text.ok() ? nullptr : &text.error()}) {
        if (e != nullptr) ASSERT_NE(e->find(std::string("`") + key + "` of command `c`"), std::string::npos);
      }
    }
  }
}

}  // namespace

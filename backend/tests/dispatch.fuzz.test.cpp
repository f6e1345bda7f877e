// Random calls through parameter taking and the command routing: random JSON texts (many of
// them broken), raw bodies and command names near the real ones. Every call of one of the six
// names ends in exactly one answer, a rejected call runs nothing, nothing crashes or leaks (the
// sanitizers watch), and every answer is well-formed JSON.
#include "dispatch.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "fake_commands.hpp"
#include "support/json_generator.hpp"

namespace {

bool is_known(const std::string& name) {
  for (auto known : talvo_windows::kCommandNames) {
    if (known == name) return true;
  }
  return false;
}

TEST(DispatchFuzz, EveryCallEndsInExactlyOneWellFormedAnswer) {
  talvo_test::JsonGenerator gen(0x7a1'2026);
  // A fixed number of calls, so that every run covers the same ground whatever the load.
  // A fresh application now and then, so that poisoned locks do not hide the later paths.
  for (int round = 0; round < 10; ++round) {
    talvo_test::FakeApp app;
    talvo_test::FakeCommands commands;
    for (int i = 0; i < 1500; ++i) {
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
}

TEST(DispatchFuzz, TakingAnyMemberOfAnyValueNeverThrows) {
  talvo_test::JsonGenerator gen(0xa11'2026);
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
      for (const std::string* e :
           {u16.ok() ? nullptr : &u16.error(), text.ok() ? nullptr : &text.error()}) {
        if (e != nullptr)
          ASSERT_NE(e->find(std::string("`") + key + "` of command `c`"), std::string::npos);
      }
    }
  }
}

}  // namespace

/*
 * Runs a helper probe program in one mode at a time and checks what it leaves behind: its exit
 * code, its standard error text and its standard output. Failing modes must end with code 101,
 * print exactly one report on standard error and print nothing on standard output. Succeeding
 * modes must end with 0 and print only their expected lines.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/run_program.hpp"

namespace {

// Starts the probe next to this test binary with the mode as its only argument. A failed start or
// a timeout is recorded as a failure, but the run is still returned so each caller's own checks
// report as well.
talvo_test::ProgramRun probe(const wchar_t* mode) {
  auto run =
      talvo_test::run_program(talvo_test::own_folder() + L"\\talvo-startup-probe.exe", {mode});
  EXPECT_EQ(run.start_error, 0u);
  EXPECT_FALSE(run.timed_out);
  return run;
}

// Each case pairs a mode with the whole standard error text it must produce, so any extra or
// missing line fails the test.
TEST(Startup, EachFailureEndsWith101AndItsReport) {
  struct Case {
    const wchar_t* mode;
    std::string err;
  };
  const Case cases[] = {
      {L"twice",
       "thread 'main' ended abnormally: state of type talvo_windows::AppState is already "
       "managed; a type can be managed only once\n"},
      {L"context-throws",
       "thread 'context-creation' ended abnormally: invalid URL \"http://\": no host\n"
       "the application context failed while it was being created\n"},
      {L"bad-config",
       "thread 'main' ended abnormally: error while running the application: the window label "
       "\"main\" is used more than once\n"},
      {L"escape", "thread 'main' ended abnormally: escaped from the run\n"},
  };
  for (const auto& c : cases) {
    const auto run = probe(c.mode);
    EXPECT_EQ(run.exit_code, 101u);
    EXPECT_EQ(run.err, c.err);
    // Nothing runs after a failed start-up.
    EXPECT_EQ(run.out, "");
  }

  // The thread-creation failure is checked by prefix and suffix only, because the operating
  // system's text between them is not fixed.
  const auto no_thread = probe(L"no-thread");
  EXPECT_EQ(no_thread.exit_code, 101u);
  const std::string prefix =
      "thread 'main' ended abnormally: unable to create thread with 8MiB stack: ";
  // rfind with position 0 is a starts-with test: it can only match at index 0.
  EXPECT_EQ(no_thread.err.rfind(prefix, 0), 0u) << no_thread.err;
  // Requires at least one character between the prefix and the suffix, so the text does not end
  // right after the prefix.
  EXPECT_GT(no_thread.err.size(), prefix.size() + std::string(" (os error 8)\n").size());
  // 14 is the length of " (os error 8)\n", so this compares the last 14 characters with that
  // suffix.
  EXPECT_EQ(no_thread.err.substr(no_thread.err.size() - 14), " (os error 8)\n");
}

// What nothing catches ends the process with the same report and exit code, naming the thread
// it escaped from.
TEST(Startup, UncaughtExceptionsEndWith101AndTheSameReport) {
  struct Case {
    const wchar_t* mode;
    std::string err;
  };
  const Case cases[] = {
      {L"worker-throws", "thread 'probe-worker' ended abnormally: escaped from a worker\n"},
      {L"unnamed-worker-throws", "thread '<unnamed>' ended abnormally: an unknown exception\n"},
      {L"noexcept-throws", "thread 'main' ended abnormally: thrown through noexcept\n"},
      {L"terminate",
       "thread 'main' ended abnormally: terminate called without an active exception\n"},
  };
  for (const auto& c : cases) {
    const auto run = probe(c.mode);
    EXPECT_EQ(run.exit_code, 101u) << c.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
}

// 8388608 is 8 * 1024 * 1024, the eight-mebibyte stack that the test name states.
TEST(Startup, ContextIsBuiltOnANamedThreadWithAnEightMebibyteStack) {
  const auto run = probe(L"thread-facts");
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(
      run.out,
      "name context-creation\r\nstack 8388608\r\nmain thread no\r\nran dur.edurodirev.orizori\r\n");
}

TEST(Startup, ProductStepsBuildTheApplication) {
  const auto run = probe(L"product");
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "ran dur.edurodirev.orizori\r\n");
}

}  // namespace

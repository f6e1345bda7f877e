/*
 * Drives the real command dispatcher through a built app. Product registers AppState as managed
 * state and dispatch_command as the invoke handler. Its call method sends one invoke and collects
 * the responses through a responder that captures a local vector, so each command must answer
 * exactly once before handle_invoke returns. The tests cover routing of known commands, exact-name
 * lookup and a poisoned core lock that leaves proxy restoration working.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "context.hpp"
#include "dispatch.hpp"

namespace {

struct Product {
  weft::App app;
  static weft::App make() {
    weft::Builder builder;
    // Aborting here stops the tests early if the state cannot be managed, since later tests read
    // it back with try_state.
    if (!builder.manage(std::make_unique<talvo_windows::AppState>())) std::abort();
    builder.invoke_handler(talvo_windows::dispatch_command);
    return std::move(builder.build(talvo_windows::build_context())).value();
  }
  Product() : app(make()) {}

  weft::InvokeResponse call(const std::string& command, const std::string& args) {
    std::vector<weft::InvokeResponse> answers;
    weft::Invoke invoke;
    invoke.command = command;
    invoke.body = weft::parse_args(args).value();
    // The callback captures answers by reference, so any answer given after handle_invoke returns
    // would be lost to the size check below.
    invoke.responder = weft::Responder([&](weft::InvokeResponse r) { answers.push_back(r); });
    app.handle_invoke(invoke);
    EXPECT_EQ(answers.size(), 1u) << command;
    // With no answer a default response is returned, so the calling test goes on to report its own
    // failures.
    return answers.empty() ? weft::InvokeResponse{} : answers.front();
  }
};

TEST(DispatchCommand, RoutesTheRealCommands) {
  Product product;
  // The extra "app" and "state" keys in the arguments do not stop the command from answering.
  const auto status = product.call("core_status", R"({"app":null,"state":null})");
  EXPECT_TRUE(status.ok);
  EXPECT_EQ(status.json,
            R"({"running":false,"pid":null,"config_path":null,"log_path":null,)"
            R"("local_socks_host":"127.0.0.1","local_socks_port":2080,"last_error":null})");
  // Nothing was saved, so there is nothing to restore.
  const auto restored = product.call("restore_system_proxy", "{}");
  EXPECT_TRUE(restored.ok);
  EXPECT_EQ(restored.json, "null");
  // Command names must match exactly: the trailing space makes the name unknown, and the error
  // comes back as a JSON string.
  EXPECT_EQ(product.call("core_status ", "{}").json, R"("command `core_status ` not found")");
}

TEST(DispatchCommand, PoisonedCoreLockAnswersItsTextAndLeavesTheProxyLock) {
  Product product;
  auto& state = *product.app.handle().try_state<talvo_windows::AppState>();
  try {
    auto held = state.core.lock();
    throw std::runtime_error("failure while holding the lock");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(state.core.poisoned());
  for (const char* command : {"core_status", "stop_core"}) {
    const auto answer = product.call(command, "{}");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, R"("Failed to lock core state")") << command;
  }
  // Proxy restoration does not use the poisoned core lock, so it still answers null.
  EXPECT_EQ(product.call("restore_system_proxy", "{}").json, "null");
}

}  // namespace

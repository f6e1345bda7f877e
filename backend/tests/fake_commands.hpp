/*
 * Stands in for the page's six commands over two lock-guarded records, so tests can drive command
 * routing without the platform. Each command appends its name to ran before it takes any lock, so
 * calls that later fail are recorded too. A failed lock becomes an Error value. The
 * kThrowWhileLocked value makes a command throw while its lock is held, before it changes any
 * field. FakeApp builds a weft::App that manages one FakeState, and make_call wires an Invoke to
 * that app with a responder that appends each answer to an Answers list.
 */
#pragma once
// A command set with the six functions of the page, over two poisonable records, for running
// the command routing without Windows. Every call that reaches a command is recorded.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core_status.hpp"
#include "poison_mutex.hpp"
#include "weft/app.hpp"

namespace talvo_test {

// Keeps the arguments of the last start. Stopping clears only running, so config_text, host and
// port stay readable after a stop.
struct FakeCore {
  std::string config_text;
  std::string host;
  std::uint16_t port = 0;
  bool running = false;
};

// captured is set by enable and never cleared; restore clears only server, so a test can tell that
// an enable was followed by a restore.
struct FakeProxy {
  bool captured = false;
  std::string server;
};

struct FakeState {
  talvo_windows::PoisonMutex<FakeCore> core;
  talvo_windows::PoisonMutex<FakeProxy> proxy;
};

// A value that makes a command throw while it holds its lock.
inline constexpr const char* kThrowWhileLocked = "throw-while-locked";

struct FakeCommands {
  using State = FakeState;
  // Names of the commands reached, in call order; the callers own clearing it.
  std::vector<std::string> ran;

  // pid is 4242 only while running. host and port stay unset when empty or zero, so a core never
  // started reports only running as false.
  static talvo_windows::CoreStatus status_of(const FakeCore& core) {
    talvo_windows::CoreStatus s;
    s.running = core.running;
    if (core.running) s.pid = 4242;
    if (!core.host.empty()) s.local_socks_host = core.host;
    if (core.port != 0) s.local_socks_port = core.port;
    return s;
  }

  weft::Result<talvo_windows::CoreStatus> start_core(weft::AppHandle&, FakeState& state,
                                                     std::string config_text, std::string host,
                                                     std::uint16_t port) {
    ran.push_back("start_core");
    // The lock yields an empty value when it cannot be taken, and the command then answers with an
    // Error rather than touching the record.
    auto core = state.core.lock();
    if (!core) return weft::Error{"Failed to lock core state"};
    // Throws after the lock is taken but before any assignment, so the record keeps its previous
    // values.
    if (config_text == kThrowWhileLocked) throw std::runtime_error("secret-bearing detail");
    (*core)->config_text = std::move(config_text);
    (*core)->host = std::move(host);
    (*core)->port = port;
    (*core)->running = true;
    return status_of(**core);
  }
  weft::Result<talvo_windows::CoreStatus> stop_core(FakeState& state) {
    ran.push_back("stop_core");
    auto core = state.core.lock();
    if (!core) return weft::Error{"Failed to lock core state"};
    (*core)->running = false;
    return status_of(**core);
  }
  weft::Result<talvo_windows::CoreStatus> core_status(FakeState& state) {
    ran.push_back("core_status");
    auto core = state.core.lock();
    if (!core) return weft::Error{"Failed to lock core state"};
    return status_of(**core);
  }
  weft::Result<void> enable_system_proxy(FakeState& state, const std::string& host,
                                         std::uint16_t port) {
    ran.push_back("enable_system_proxy");
    auto proxy = state.proxy.lock();
    if (!proxy) return weft::Error{"Failed to lock proxy state"};
    // Throws before captured or server change, while the proxy lock is held.
    if (host == kThrowWhileLocked) throw std::runtime_error("proxy failure");
    (*proxy)->captured = true;
    (*proxy)->server = host + ":" + std::to_string(port);
    return {};
  }
  weft::Result<void> restore_system_proxy(FakeState& state) {
    ran.push_back("restore_system_proxy");
    auto proxy = state.proxy.lock();
    if (!proxy) return weft::Error{"Failed to lock proxy state"};
    (*proxy)->server.clear();
    return {};
  }
  weft::Result<std::string> http_request_text(const std::string& method, const std::string& url,
                                              const std::optional<std::string>& body,
                                              std::optional<std::uint64_t> timeout_ms) {
    ran.push_back("http_request_text");
    if (method == "FAIL") return weft::Error{"request failed"};
    return method + " " + url + " " + body.value_or("<none>") + " " +
           (timeout_ms ? std::to_string(*timeout_ms) : std::string("<default>"));
  }
};

// An application with FakeState managed, and a call to it that records its answers.
struct FakeApp {
  weft::App app;
  // The result of manage is dropped and build is unwrapped with value(), so a failed build
  // surfaces here rather than in a test.
  static weft::App make() {
    weft::Builder builder;
    (void)builder.manage(std::make_unique<FakeState>());
    weft::ApplicationContext context;
    context.config.identifier = "test.talvo.fake";
    return std::move(builder.build(std::move(context))).value();
  }
  FakeApp() : app(make()) {}
  // Dereferences the state lookup; make registered a FakeState, so the lookup finds one.
  FakeState& state() { return *app.handle().try_state<FakeState>(); }
};

struct Answers {
  std::vector<weft::InvokeResponse> list;
};

// The responder holds answers by reference, so the Answers object must outlive every answer the
// call may send.
inline weft::Invoke make_call(std::string command, weft::InvokeBody body, weft::App& app,
                              Answers& answers) {
  weft::Invoke call;
  call.command = std::move(command);
  call.body = std::move(body);
  call.app = &app.handle();
  call.responder =
      weft::Responder([&answers](weft::InvokeResponse r) { answers.list.push_back(std::move(r)); });
  return call;
}

}  // namespace talvo_test

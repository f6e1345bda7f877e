// One command call as the bridge hands it over: the argument text parsed, the parameters taken,
// the command routed and run, and its CoreStatus written as JSON.
#include "dispatch.hpp"

#include <benchmark/benchmark.h>

#include <string>

#include "fake_commands.hpp"

namespace {

// A sing-box configuration of the size the page sends.
std::string start_args() {
  std::string config =
      R"({"log":{"level":"info","timestamp":true},"inbounds":[{"type":"mixed","tag":"mixed-in",)"
      R"("listen":"127.0.0.1","listen_port":2080}],"outbounds":[{"type":"tuic","tag":"proxy",)"
      R"("server":"node.example","server_port":443,"uuid":"00000000-0000-4000-8000-000000000000",)"
      R"("password":"0123456789abcdef","congestion_control":"bbr","udp_relay_mode":"native",)"
      R"("tls":{"enabled":true,"server_name":"node.example","alpn":["h3"]}},{"type":"direct",)"
      R"("tag":"direct"}],"route":{"rules":[{"ip_is_private":true,"outbound":"direct"}],)"
      R"("final":"proxy","auto_detect_interface":true}})";
  return weft::Json(
             {{"configText", config}, {"localSocksHost", "127.0.0.1"}, {"localSocksPort", 2080}})
      .dump();
}

// parse: whether the argument text is parsed in every call (as the bridge receives it) or the
// call starts from the parsed argument object.
void run_call(benchmark::State& bench, const std::string& command, const std::string& args,
              bool parse) {
  talvo_test::FakeApp app;
  talvo_test::FakeCommands commands;
  const weft::Json parsed = weft::parse_args(args).value();
  std::size_t bytes = 0;
  for (auto _ : bench) {
    talvo_test::Answers answers;
    auto call = talvo_test::make_call(command, parse ? weft::parse_args(args).value() : parsed,
                                      app.app, answers);
    talvo_windows::route_command(call, commands);
    bytes += answers.list.front().json.size();
    benchmark::DoNotOptimize(answers.list.front().json.data());
    commands.ran.clear();
  }
  bench.counters["reply_bytes"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(bench.iterations()));
}

void BM_StartCoreCallFromText(benchmark::State& bench) {
  run_call(bench, "start_core", start_args(), true);
}
void BM_StartCoreCallFromObject(benchmark::State& bench) {
  run_call(bench, "start_core", start_args(), false);
}
void BM_CoreStatusCallFromText(benchmark::State& bench) {
  run_call(bench, "core_status", "{}", true);
}

void BM_CoreStatusJson(benchmark::State& bench) {
  talvo_windows::CoreStatus status;
  status.running = true;
  status.pid = 4242;
  status.config_path =
      "C:\\Users\\user\\AppData\\Roaming\\dur.edurodirev.orizori\\sing-box-config.json";
  status.log_path = "C:\\Users\\user\\AppData\\Roaming\\dur.edurodirev.orizori\\sing-box.log";
  for (auto _ : bench) {
    auto json = talvo_windows::core_status_json(status);
    benchmark::DoNotOptimize(json.data());
  }
}

BENCHMARK(BM_StartCoreCallFromText);
BENCHMARK(BM_StartCoreCallFromObject);
BENCHMARK(BM_CoreStatusCallFromText);
BENCHMARK(BM_CoreStatusJson);

}  // namespace

namespace {
void BM_ParseStartArgs(benchmark::State& bench) {
  const std::string args = start_args();
  for (auto _ : bench) {
    auto parsed = weft::parse_args(args);
    benchmark::DoNotOptimize(parsed.ok());
  }
  bench.counters["arg_bytes"] = static_cast<double>(args.size());
}
BENCHMARK(BM_ParseStartArgs);
}  // namespace

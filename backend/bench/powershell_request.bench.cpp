// Building and encoding the request script, as each http_request_text call does before it
// starts PowerShell.

#include "powershell_request.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_ScriptAndEncodedCommand(benchmark::State& state) {
  std::string url = "https://127.0.0.1:8443/api/v1/client/subscribe?token=";
  url.append(static_cast<std::size_t>(state.range(0)) - url.size(), 'a');
  // A few characters that need escaping or more than one byte.
  url[60] = '\'';
  url.replace(70, 3, "\xE2\x80\x99");
  for (auto _ : state) {
    std::string script = talvo_windows::request_script("POST", url, 15);
    std::string line = talvo_windows::powershell_command_line(
        std::string_view("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"),
        talvo_windows::encode_command(script));
    benchmark::DoNotOptimize(line.data());
  }
  state.SetLabel(std::to_string(state.range(0)) + "-byte URL");
}
BENCHMARK(BM_ScriptAndEncodedCommand)->Arg(2048)->Arg(128)->Unit(benchmark::kMicrosecond);

}  // namespace

// Large answers through http_request_text and the stand-in powershell.exe, against the local
// test service: a 64 MiB response, a 16 MiB error stream, and both streams with a 16 MiB body at
// once. Prints the time of each and the backend's peak memory against the response size.
// Run it with the service beside it:
//   backend/tests/http_test_service.sh scripts/wine-run.sh build/windows/wineprefix \
//       build/windows/bench/bench_win32_http_bridge.exe

// windows.h must come before psapi.h.
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "commands.hpp"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

struct Memory {
  double working_set_mib;
  double pagefile_mib;
};

Memory peak_memory() {
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
  return {static_cast<double>(pmc.PeakWorkingSetSize) / kMiB,
          static_cast<double>(pmc.PeakPagefileUsage) / kMiB};
}

bool run(const char* label, const std::string& method, const std::string& url,
         const std::optional<std::string>& body, const wchar_t* noise, bool expect_ok,
         std::size_t expect_size) {
  SetEnvironmentVariableW(L"TALVO_POWERSHELL_NOISE", noise);
  const auto start = std::chrono::steady_clock::now();
  weft::Result<std::string> r = talvo_windows::http_request_text(method, url, body, 120000);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  SetEnvironmentVariableW(L"TALVO_POWERSHELL_NOISE", nullptr);
  const std::size_t size = r ? r.value().size() : r.error().size();
  const Memory m = peak_memory();
  std::printf(
      "%-44s %s %9.2f MiB in %6.3f s (%7.1f MiB/s); peak working set %7.1f MiB, peak pagefile "
      "%7.1f MiB\n",
      label, r ? "body " : "error", static_cast<double>(size) / kMiB, seconds,
      static_cast<double>(size) / kMiB / seconds, m.working_set_mib, m.pagefile_mib);
  std::fflush(stdout);
  if (r.ok() != expect_ok || size < expect_size) {
    std::printf("  unexpected outcome: %s\n", (r ? r.value() : r.error()).substr(0, 200).c_str());
    return false;
  }
  return true;
}

}  // namespace

int main() {
  const char* port = std::getenv("TALVO_TEST_HTTP_PORT");
  if (!port) {
    std::fprintf(stderr, "TALVO_TEST_HTTP_PORT is not set: run under http_test_service.sh\n");
    return 2;
  }
  const std::string base = std::string("http://127.0.0.1:") + port;
  const Memory idle = peak_memory();
  std::printf("before any request: peak working set %.1f MiB, peak pagefile %.1f MiB\n",
              idle.working_set_mib, idle.pagefile_mib);
  bool ok = true;
  ok &= run("GET, 1 KiB response (start-up cost)", "GET", base + "/large?bytes=1024", std::nullopt,
            nullptr, true, 1024);
  ok &= run("GET, 64 MiB response", "GET", base + "/large?bytes=" + std::to_string(64 * kMiB),
            std::nullopt, nullptr, true, 64 * kMiB);
  ok &= run("GET, 16 MiB error stream, exit 1", "GET", base + "/status/500", std::nullopt,
            std::to_wstring(16 * kMiB).c_str(), false, 16 * kMiB);
  ok &= run("POST 16 MiB body, 64 MiB response + 16 MiB err", "POST",
            base + "/large?bytes=" + std::to_string(64 * kMiB), std::string(16 * kMiB, 'b'),
            std::to_wstring(16 * kMiB).c_str(), true, 64 * kMiB);
  return ok ? 0 : 1;
}

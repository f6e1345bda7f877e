// 500 start and stop cycles of the stand-in sing-box.exe through start_core and stop_core, with
// the process's handle count before and after (they must be equal) and the time per cycle.
//   scripts/wine-run.sh build/windows/wineprefix build/windows/bench/bench_win32_core_cycles.exe
//   [N]

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../tests/wine_path.hpp"
#include "app_state.hpp"
#include "commands.hpp"
#include "weft/paths.hpp"
#include "win32.core.hpp"
#include "win32/utf.hpp"

namespace fs = std::filesystem;

namespace {

using talvo_test::windows_path;

// What the system reports; Wine answers 0 for every process, so the open handles are also
// counted by probing each handle value.
struct HandleCount {
  bool reported;
  DWORD system;
  DWORD probed;
};

HandleCount handle_count() {
  HandleCount count{};
  count.reported = ::GetProcessHandleCount(::GetCurrentProcess(), &count.system) != 0;
  for (std::uintptr_t value = 4; value < (1u << 16); value += 4) {
    DWORD flags = 0;
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count.probed;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 500;
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  const fs::path root =
      fs::path(temp) / (L"talvo core cycles " + std::to_wstring(::GetCurrentProcessId()));
  const fs::path exe_dir = root / L"res" / L"resources" / L"sing-box" / L"windows-amd64";
  fs::create_directories(exe_dir);
  fs::copy_file(windows_path(TALVO_STAND_INS_DIR "/sing-box.exe"), exe_dir / L"sing-box.exe");

  weft::PathResolver paths("dur.edurodirev.orizori");
  paths.override_app_data_dir(root / L"app data");
  paths.override_resource_dir(root / L"res");
  talvo_windows::AppState state;
  const std::string config = R"({"log":{"level":"info"}})";

  // One cycle first, so that what the first start loads once (DLLs, the console) is counted in
  // both figures.
  (void)talvo_windows::start_core(paths, state, config, "127.0.0.1", 2080);
  (void)talvo_windows::stop_core(state);

  const HandleCount before = handle_count();
  int failures = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < cycles; ++i) {
    auto started = talvo_windows::start_core(paths, state, config, "127.0.0.1", 2080);
    auto stopped = talvo_windows::stop_core(state);
    if (!started.ok() || !stopped.ok() || stopped.value().running) {
      if (failures++ == 0) {
        std::printf("first failure, cycle %d: %s\n", i,
                    !started.ok()   ? started.error().c_str()
                    : !stopped.ok() ? stopped.error().c_str()
                                    : "still running after stop_core");
      }
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const HandleCount after = handle_count();

  std::printf("%d start/stop cycles of the stand-in: %d failed, %.1f ms per cycle\n", cycles,
              failures, seconds * 1000.0 / cycles);
  std::printf("GetProcessHandleCount before %lu, after %lu (%s)\n",
              static_cast<unsigned long>(before.system), static_cast<unsigned long>(after.system),
              before.reported && after.reported ? "reported" : "failed");
  std::printf("open handles probed before %lu, after %lu: %s\n",
              static_cast<unsigned long>(before.probed), static_cast<unsigned long>(after.probed),
              before.probed == after.probed ? "equal" : "DIFFERENT");
  std::error_code ec;
  fs::remove_all(root, ec);
  const bool equal = before.system == after.system && before.probed == after.probed;
  return equal && failures == 0 ? 0 : 1;
}

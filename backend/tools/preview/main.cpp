// talvo-preview [--port N] [--until-stdin-closes] [--app-data-dir DIR]
//
// Starts the client's backend exactly as the product does, then serves the page and the
// command bridge at http://127.0.0.1:PORT/ instead of opening a window. It prints
// "talvo-preview listening on http://127.0.0.1:PORT/" once it accepts connections, and runs
// until it is ended, or with --until-stdin-closes until its standard input reaches its end.
// --app-data-dir puts the backend's files in DIR instead of the per-user folder.

#include <windows.h>
// windows.h first.
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>

#include "context.hpp"
#include "startup.hpp"
#include "weft/app.hpp"
#include "weft/assets.hpp"
#include "weft/win32.loopback.hpp"

namespace {

struct Options {
  weft::LoopbackOptions loopback;
  std::optional<std::wstring> app_data_dir;
};

constexpr const char* kUsage =
    "usage: talvo-preview [--port N] [--until-stdin-closes] [--app-data-dir DIR]\n";

std::optional<Options> parse(int argc, wchar_t** argv) {
  Options o;
  o.loopback.announce_prefix = "talvo-preview";
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--port" && i + 1 < argc) {
      wchar_t* end = nullptr;
      const unsigned long port = std::wcstoul(argv[++i], &end, 10);
      if (end == argv[i] || *end != L'\0' || port > 65535) return std::nullopt;
      o.loopback.port = static_cast<std::uint16_t>(port);
    } else if (arg == L"--until-stdin-closes") {
      o.loopback.until_stdin_closes = true;
    } else if (arg == L"--app-data-dir" && i + 1 < argc) {
      o.app_data_dir = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  return o;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  const auto options = argv == nullptr ? std::nullopt : parse(argc, argv);
  if (argv != nullptr) ::LocalFree(argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return talvo_windows::run_start_routine([&] {
    // The context takes the provider over the embedded page, as in the product.
    auto steps = talvo_windows::product_steps(talvo_windows::ASSET_TABLE);
    steps.run = [&](weft::App& app) -> int {
      if (options->app_data_dir) app.handle().path().override_app_data_dir(*options->app_data_dir);
      const weft::AssetProvider& assets = *app.handle().context().assets;
      auto ran = weft::run_loopback(app, assets, options->loopback);
      if (!ran) {
        talvo_windows::report_failure("main",
                                      "error while running the application: " + ran.error());
        return talvo_windows::kStartupFailedExitCode;
      }
      // Connections may still be open on other threads: end here rather than unwind.
      std::fflush(nullptr);
      ::ExitProcess(static_cast<UINT>(ran.value()));
    };
    return talvo_windows::backend_main(steps);
  });
}

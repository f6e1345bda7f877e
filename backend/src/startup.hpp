#pragma once
// The process start of the client: main's steps, and the start routine around it that turns
// the outcome into the exit code. Windows only.
//
// The steps take their outside pieces from StartupSteps, so that a test build can make each
// step fail and check what the process reports; the product uses the defaults.

#include <cstdint>
#include <functional>
#include <string_view>

#include "weft/app.hpp"
#include "weft/context.hpp"

namespace talvo_windows {

inline constexpr int kStartupFailedExitCode = 101;
// The context-creation thread's stack: a reservation of 8 MiB.
inline constexpr std::uint32_t kContextThreadStackSize = 8u * 1024u * 1024u;
inline constexpr const wchar_t* kContextThreadName = L"context-creation";

inline constexpr std::string_view kContextFailedLine =
    "the application context failed while it was being created\n";

struct StartupSteps {
  // Registers managed state on the builder before the backend's own (step 2).
  std::function<void(weft::Builder&)> before_state;
  // Builds the application context (step 5, on the context-creation thread).
  std::function<weft::ApplicationContext()> build_context;
  // Starts a thread with the given stack reservation; returns its handle, or null with the
  // thread's last error set (step 5).
  std::function<void*(unsigned(__stdcall* start)(void*), void* arg, std::uint32_t stack)>
      start_thread;
  // Runs the application once it is built (step 7); returns the exit code.
  std::function<int(weft::App&)> run;
};

// The product's steps; the context serves the page of `assets` (the product passes ASSET_TABLE).
StartupSteps product_steps(const weft::AssetTable& assets = weft::NO_ASSETS);

// main's steps 1 to 7. Returns the exit code; a start-up failure writes its report to standard
// error and gives 101. A failure of the context-creation thread ends the process at once.
int backend_main(const StartupSteps& steps);

// The runtime's start routine: runs `body` and gives its exit code, or 101 with a failure
// report on standard error when anything escapes it. The process's terminate handler reports an
// exception that nothing catches on any thread the same way ("main" for the thread that runs
// the start routine) and ends the process at once with 101.
int run_start_routine(const std::function<int()>& body);

// Writes "thread '<thread>' ended abnormally: <text>" and a line feed to standard error.
void report_failure(std::string_view thread, std::string_view text);

}  // namespace talvo_windows

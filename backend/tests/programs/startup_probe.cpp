// Runs the client's start-up with one step made to fail, as named by the first argument, so
// that a test can check the exit code and what is written to standard error.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "app_state.hpp"
#include "context.hpp"
#include "startup.hpp"
#include "win32/utf.hpp"

using namespace talvo_windows;

namespace {
// Id of the thread that entered main, so the thread-facts mode can report whether build_context
// runs on it.
DWORD g_main_thread = 0;

// An exception leaving a noexcept function makes the C++ runtime call std::terminate, which is the
// path the noexcept-throws mode exercises.
void rethrow_through_noexcept(const std::exception_ptr& e) noexcept { std::rethrow_exception(e); }
}  // namespace

int main(int argc, char** argv) {
  g_main_thread = GetCurrentThreadId();
  // With no argument the mode is empty and falls to the unknown-mode exit with code 2.
  const std::string mode = argc > 1 ? argv[1] : "";
  StartupSteps steps = product_steps();
  // run is replaced in every mode, so a start-up that gets this far prints the configured
  // identifier and returns 0.
  steps.run = [](weft::App& app) {
    std::printf("ran %s\n", app.handle().config().identifier.c_str());
    return 0;
  };
  if (mode == "twice") {
    // Registers an AppState ahead of the regular steps; if this first registration is refused, the
    // probe aborts at once.
    steps.before_state = [](weft::Builder& b) {
      if (!b.manage(std::make_unique<AppState>())) std::abort();
    };
  } else if (mode == "no-thread") {
    // Thread creation fails with ERROR_NOT_ENOUGH_MEMORY as the last error, so start-up sees a
    // null handle together with a real error code.
    steps.start_thread = [](unsigned(__stdcall*)(void*), void*, std::uint32_t) -> void* {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    };
  } else if (mode == "context-throws") {
    steps.build_context = []() -> weft::ApplicationContext {
      throw std::runtime_error("invalid URL \"http://\": no host");
    };
  } else if (mode == "bad-config") {
    // Appends a copy of the first window, giving the configuration two windows with the same
    // settings.
    steps.build_context = [] {
      auto context = build_context();
      context.config.windows.push_back(context.config.windows.front());
      return context;
    };
  } else if (mode == "escape") {
    // An exception that leaves run itself, after every earlier step has succeeded.
    steps.run = [](weft::App&) -> int { throw std::logic_error("escaped from the run"); };
  } else if (mode == "worker-throws" || mode == "unnamed-worker-throws") {
    // Nothing catches an exception that leaves a thread's function.
    steps.run = [named = mode == "worker-throws"](weft::App&) -> int {
      std::thread([named] {
        using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
        // SetThreadDescription is looked up at run time; the named worker throws a
        // std::runtime_error, while the unnamed one throws an int, which is no std::exception.
        const auto set = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
        if (named && set != nullptr) set(GetCurrentThread(), L"probe-worker");
        if (named) throw std::runtime_error("escaped from a worker");
        throw 42;
      }).join();
      std::printf("worker ended\n");
      return 0;
    };
  } else if (mode == "noexcept-throws") {
    steps.run = [](weft::App&) -> int {
      rethrow_through_noexcept(
          std::make_exception_ptr(std::logic_error("thrown through noexcept")));
      return 0;
    };
  } else if (mode == "terminate") {
    steps.run = [](weft::App&) -> int { std::terminate(); };
  } else if (mode == "thread-facts") {
    steps.build_context = [] {
      PWSTR name = nullptr;
      using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
      const auto get = reinterpret_cast<GetDescription>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
      // GetThreadDescription allocates the returned name, which LocalFree releases.
      if (get != nullptr && SUCCEEDED(get(GetCurrentThread(), &name)) && name != nullptr) {
        std::printf("name %s\n", win32::to_utf8(name).c_str());
        LocalFree(name);
      }
      ULONG_PTR low = 0, high = 0;
      GetCurrentThreadStackLimits(&low, &high);
      // high - low is the size in bytes of the stack reserved for the thread that builds the
      // context.
      std::printf("stack %llu\n", static_cast<unsigned long long>(high - low));
      std::printf("main thread %s\n", GetCurrentThreadId() == g_main_thread ? "yes" : "no");
      return build_context();
    };
  } else if (mode != "product") {
    std::fprintf(stderr, "unknown mode\n");
    return 2;
  }
  // run_start_routine wraps the whole start-up, so each failure set up above reaches it.
  return run_start_routine([&] { return backend_main(steps); });
}

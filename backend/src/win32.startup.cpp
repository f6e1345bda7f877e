#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app_state.hpp"
#include "context.hpp"
#include "dispatch.hpp"
#include "startup.hpp"
#include "win32/utf.hpp"
#include "win32/win32.error.hpp"
#include "win32/win32.handle.hpp"

namespace talvo_windows {
namespace {

void write_stderr(std::string_view text) {
  // Lines end with a line feed alone, as written.
  _setmode(_fileno(stderr), _O_BINARY);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Names the calling thread; older systems without thread descriptions keep it unnamed.
void name_this_thread(const wchar_t* name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  const auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set != nullptr) set(GetCurrentThread(), name);
}

struct ContextJob {
  const std::function<weft::ApplicationContext()>* build = nullptr;
  std::optional<weft::ApplicationContext> context;
};

unsigned __stdcall context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  name_this_thread(kContextThreadName);
  const std::string name = win32::to_utf8(kContextThreadName);
  try {
    job->context.emplace((*job->build)());
  } catch (const std::exception& e) {
    report_failure(name, e.what());
  } catch (...) {
    report_failure(name, "an unknown exception");
  }
  return 0;
}

void* start_thread_with_stack(unsigned(__stdcall* start)(void*), void* arg, std::uint32_t stack) {
  // The size is a reservation, so the 8 MiB are address space, committed only as used.
  const std::uintptr_t h =
      _beginthreadex(nullptr, stack, start, arg, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (h == 0) {
    // _beginthreadex keeps the system's code in _doserrno; make it the thread's last error.
    if (const unsigned long code = _doserrno; code != 0) SetLastError(code);
    return nullptr;
  }
  return reinterpret_cast<void*>(h);
}

}  // namespace

void report_failure(std::string_view thread, std::string_view text) {
  std::string line = "thread '";
  line.append(thread).append("' ended abnormally: ").append(text).append("\n");
  write_stderr(line);
}

StartupSteps product_steps(const weft::AssetTable& assets) {
  StartupSteps steps;
  steps.build_context = [&assets] { return build_context(weft::AssetProvider(assets)); };
  steps.start_thread = start_thread_with_stack;
  // The product's entry puts the web-view host here (main.cpp); without one the start-up
  // ends once the application is built.
  steps.run = [](weft::App&) { return 0; };
  return steps;
}

int backend_main(const StartupSteps& steps) {
  // 1. The application builder.
  weft::Builder builder;

  // 2. The one AppState, registered as managed state.
  if (steps.before_state) steps.before_state(builder);
  if (auto managed = builder.manage(std::make_unique<AppState>()); !managed) {
    report_failure("main", managed.error());
    return kStartupFailedExitCode;
  }

  // 3. The command handler.
  builder.invoke_handler(dispatch_command);

  // 5. The context, built on a thread of its own with an 8 MiB stack.
  ContextJob job;
  job.build = &steps.build_context;
  win32::UniqueHandle thread(steps.start_thread(context_thread, &job, kContextThreadStackSize));
  if (!thread) {
    const DWORD code = GetLastError();
    report_failure("main",
                   "unable to create thread with 8MiB stack: " + win32::os_error_text(code));
    return kStartupFailedExitCode;
  }

  // 6. Wait for it at once.
  WaitForSingleObject(thread.get(), INFINITE);
  thread.reset();
  if (!job.context) {
    write_stderr(kContextFailedLine);
    std::_Exit(kStartupFailedExitCode);
  }

  // 7. Build the application and run it.
  auto app = builder.build(std::move(*job.context));
  if (!app) {
    report_failure("main", "error while running the application: " + app.error());
    return kStartupFailedExitCode;
  }
  return steps.run(app.value());
}

int run_start_routine(const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    report_failure("main", e.what());
  } catch (...) {
    report_failure("main", "an unknown exception");
  }
  return kStartupFailedExitCode;
}

}  // namespace talvo_windows

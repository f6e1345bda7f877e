#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <atomic>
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

// A function of kernel32 that older systems lack; null there.
template <class F>
F kernel32_function(const char* name) {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}

// Names the calling thread; older systems without thread descriptions keep it unnamed.
void name_this_thread(const wchar_t* name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  if (const auto set = kernel32_function<SetDescription>("SetThreadDescription")) {
    set(GetCurrentThread(), name);
  }
}

// The thread that runs the start routine, whose reports name it "main".
std::atomic<DWORD> g_main_thread{0};

// The calling thread's name in a failure report: "main", its description, or "<unnamed>".
std::string this_thread_name() {
  if (GetCurrentThreadId() == g_main_thread.load()) return "main";
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  std::string name;
  if (const auto get = kernel32_function<GetDescription>("GetThreadDescription")) {
    win32::UniqueLocalString description;
    if (SUCCEEDED(get(GetCurrentThread(), description.put())) && description) {
      name = win32::to_utf8(description.get());
    }
  }
  return name.empty() ? "<unnamed>" : name;
}

// What escaped, as a failure report says it.
std::string escaped_text(const std::exception_ptr& escaped) {
  try {
    std::rethrow_exception(escaped);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown exception";
  }
}

// The terminate handler: an exception that nothing caught (one escaping a thread, or thrown
// through a function that may not throw) ends the process as a failed start-up does, with the
// report on standard error and exit code 101. Nothing else runs: no destructor, no exit handler.
[[noreturn]] void report_and_end() {
  try {
    const std::exception_ptr escaped = std::current_exception();
    report_failure(this_thread_name(), escaped ? escaped_text(escaped)
                                               : "terminate called without an active exception");
  } catch (...) {
    // Even the report failed (no memory): the exit code still tells.
  }
  std::_Exit(kStartupFailedExitCode);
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
  g_main_thread.store(GetCurrentThreadId());
  std::set_terminate(report_and_end);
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

#ifdef __GLIBCXX__
// libstdc++'s default terminate handler, which would write the exception's type through its
// demangler (46 KB), is ours: the process reports this way from its first instruction on, and
// the runtime's own handler stays out of the static link.
namespace __gnu_cxx {
void __verbose_terminate_handler() { talvo_windows::report_and_end(); }
}  // namespace __gnu_cxx
#endif

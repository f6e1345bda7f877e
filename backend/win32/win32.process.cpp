#include "win32/win32.process.hpp"

#include <algorithm>
#include <memory>
#include <vector>

namespace win32 {

namespace {

// A process-thread attribute list that restricts inheritance to the given handles.
class HandleListAttribute {
 public:
  explicit HandleListAttribute(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
  HandleListAttribute(const HandleListAttribute&) = delete;
  HandleListAttribute& operator=(const HandleListAttribute&) = delete;
  ~HandleListAttribute() {
    if (initialized_) ::DeleteProcThreadAttributeList(list());
  }

  DWORD init() {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) return ::GetLastError();
    storage_ = std::make_unique<unsigned char[]>(size);
    if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) return ::GetLastError();
    initialized_ = true;
    if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return ::GetLastError();
    }
    return 0;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() const {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
  }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<unsigned char[]> storage_;
  bool initialized_ = false;
};

}  // namespace

DWORD start_process(const std::wstring& program, std::wstring command_line,
                    const StandardHandles& handles, Process& out) {
  // The list may not name a handle twice.
  std::vector<HANDLE> inherit;
  for (HANDLE h : {handles.input, handles.output, handles.error}) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE &&
        std::find(inherit.begin(), inherit.end(), h) == inherit.end()) {
      inherit.push_back(h);
    }
  }
  HandleListAttribute attribute(inherit);
  if (const DWORD error = attribute.init(); error != 0) return error;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handles.input;
  startup.StartupInfo.hStdOutput = handles.output;
  startup.StartupInfo.hStdError = handles.error;
  startup.lpAttributeList = attribute.list();

  PROCESS_INFORMATION info{};
  // EXTENDED_STARTUPINFO_PRESENT only says that the attribute list is there.
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                        &info)) {
    return ::GetLastError();
  }
  out.process.reset(info.hProcess);
  out.thread.reset(info.hThread);
  return 0;
}

DWORD open_null_input(UniqueFile& out) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE h = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
  out.reset(h);
  return 0;
}

}  // namespace win32

#include <algorithm>
#include <atomic>
#include <vector>

#include "win32/piped_child.hpp"
#include "win32/win32.handle.hpp"
#include "win32/win32.process.hpp"

namespace win32 {

namespace {

constexpr DWORD kPipeBuffer = 64 * 1024;
constexpr DWORD kReadChunk = 64 * 1024;
constexpr DWORD kWriteChunk = 1024 * 1024;
constexpr std::size_t kMaxCommandLine = 32767;

// A pipe whose parent end is overlapped and whose child end is an ordinary inheritable handle.
struct Pipe {
  UniqueFile parent;
  UniqueFile child;
};

DWORD make_pipe(bool child_reads, Pipe& pipe) {
  static std::atomic<unsigned> counter{0};
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  for (int attempt = 0; attempt < 16; ++attempt) {
    // The first instance of a fresh name: a pipe that someone else made under the same name is
    // refused rather than used.
    const std::wstring name = L"\\\\.\\pipe\\talvo-child-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++) + L"-" + std::to_wstring(GetTickCount64());
    const DWORD access = (child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) |
                         FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
    pipe.parent.reset(CreateNamedPipeW(
        name.c_str(), access,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        kPipeBuffer, kPipeBuffer, 0, nullptr));
    if (!pipe.parent) {
      const DWORD e = GetLastError();
      if (e == ERROR_ACCESS_DENIED || e == ERROR_PIPE_BUSY) continue;
      return e;
    }
    pipe.child.reset(CreateFileW(name.c_str(), child_reads ? GENERIC_READ : GENERIC_WRITE, 0,
                                 &inherit, OPEN_EXISTING, 0, nullptr));
    if (!pipe.child) return GetLastError();
    return 0;
  }
  return ERROR_PIPE_BUSY;
}

// One pipe and its overlapped operation in flight, if any.
struct Stream {
  Pipe pipe;
  UniqueHandle event;
  OVERLAPPED ov{};
  bool pending = false;
  bool done = false;
  // An output stream reads into buffer and appends to sink; the input stream has no sink.
  std::string* sink = nullptr;
  std::vector<char> buffer;
};

DWORD make_event(Stream& s) {
  s.event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  return s.event ? 0 : GetLastError();
}

bool is_end_of_pipe(DWORD e) {
  return e == ERROR_BROKEN_PIPE || e == ERROR_NO_DATA || e == ERROR_PIPE_NOT_CONNECTED;
}

}  // namespace

PipedChildResult run_piped_child(const std::wstring& application, std::wstring command_line,
                                 std::string_view input) {
  PipedChildResult r;
  // Windows refuses a command line of more than 32,767 characters, its terminating NUL included;
  // some emulations of it cut the line instead, so the limit is kept here as well.
  if (command_line.size() + 1 > kMaxCommandLine) {
    r.start_error = ERROR_FILENAME_EXCED_RANGE;
    return r;
  }
  Stream in, out, err;
  for (auto [s, child_reads] : {std::pair{&in, true}, {&out, false}, {&err, false}}) {
    if (DWORD e = make_pipe(child_reads, s->pipe)) {
      r.start_error = e;
      return r;
    }
    if (DWORD e = make_event(*s)) {
      r.start_error = e;
      return r;
    }
  }

  Process child;
  if (DWORD e =
          start_process(application, std::move(command_line),
                        {in.pipe.child.get(), out.pipe.child.get(), err.pipe.child.get()}, child)) {
    r.start_error = e;
    return r;
  }
  // Only the child holds these ends now, so each stream ends when the child closes it.
  in.pipe.child.reset();
  out.pipe.child.reset();
  err.pipe.child.reset();

  out.sink = &r.out;
  err.sink = &r.err;
  out.buffer.resize(kReadChunk);
  err.buffer.resize(kReadChunk);
  std::size_t written = 0;

  // A stream that ended or broke: its end is closed, so that the child cannot stall on it.
  const auto close = [&](Stream& s, DWORD e) {
    if (!is_end_of_pipe(e) && r.io_error == 0) r.io_error = e;
    s.done = true;
    s.pipe.parent.reset();
  };
  // n bytes moved by the stream's last operation.
  const auto took = [&](Stream& s, DWORD n) {
    if (s.sink) {
      s.sink->append(s.buffer.data(), n);
    } else {
      written += n;
      if (written == input.size()) close(s, 0);
    }
  };
  // Starts operations on the stream until one stays pending or the stream ends.
  const auto start = [&](Stream& s) {
    while (!s.done) {
      ResetEvent(s.event.get());
      s.ov = OVERLAPPED{};
      s.ov.hEvent = s.event.get();
      DWORD n = 0;
      const BOOL ok = s.sink ? ReadFile(s.pipe.parent.get(), s.buffer.data(), kReadChunk, &n, &s.ov)
                             : WriteFile(s.pipe.parent.get(), input.data() + written,
                                         static_cast<DWORD>(std::min<std::size_t>(
                                             kWriteChunk, input.size() - written)),
                                         &n, &s.ov);
      if (ok) {
        took(s, n);
        continue;
      }
      const DWORD e = GetLastError();
      if (e == ERROR_IO_PENDING) {
        s.pending = true;
        return;
      }
      close(s, e);
    }
  };
  const auto complete = [&](Stream& s) {
    s.pending = false;
    DWORD n = 0;
    if (GetOverlappedResult(s.pipe.parent.get(), &s.ov, &n, FALSE)) {
      took(s, n);
    } else {
      close(s, GetLastError());
    }
  };

  // Nothing is written for an empty input: the child sees its end at once.
  if (input.empty()) close(in, 0);
  Stream* const streams[] = {&in, &out, &err};
  for (;;) {
    HANDLE waits[3];
    Stream* waiting[3];
    DWORD count = 0;
    for (Stream* s : streams) {
      if (!s->pending) start(*s);
      if (s->pending) {
        waits[count] = s->event.get();
        waiting[count++] = s;
      }
    }
    if (count == 0) break;
    const DWORD w = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
    if (w >= WAIT_OBJECT_0 + count) {
      // The wait itself failed: cancel what is in flight and stop talking to the child.
      if (r.io_error == 0) r.io_error = w == WAIT_FAILED ? GetLastError() : ERROR_GEN_FAILURE;
      for (DWORD k = 0; k < count; ++k) {
        Stream& s = *waiting[k];
        CancelIoEx(s.pipe.parent.get(), &s.ov);
        DWORD n = 0;
        GetOverlappedResult(s.pipe.parent.get(), &s.ov, &n, TRUE);
        s.pending = false;
        close(s, 0);
      }
      break;
    }
    complete(*waiting[w - WAIT_OBJECT_0]);
  }

  in.pipe.parent.reset();
  out.pipe.parent.reset();
  err.pipe.parent.reset();
  WaitForSingleObject(child.process.get(), INFINITE);
  if (!GetExitCodeProcess(child.process.get(), &r.exit_code) && r.io_error == 0) {
    r.io_error = GetLastError();
  }
  return r;
}

}  // namespace win32

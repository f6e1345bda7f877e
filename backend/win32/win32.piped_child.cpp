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

// One overlapped operation on the parent end of a pipe.
struct Stream {
  Pipe pipe;
  UniqueHandle event;
  OVERLAPPED ov{};
  bool pending = false;
  bool done = false;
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

  // Windows refuses a command line of more than 32,767 characters, its terminating NUL included;
  // some emulations of it cut the line instead, so the limit is kept here as well.
  if (command_line.size() + 1 > kMaxCommandLine) {
    r.start_error = ERROR_FILENAME_EXCED_RANGE;
    return r;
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

  std::size_t written = 0;
  std::vector<char> out_buf(kReadChunk), err_buf(kReadChunk);
  const auto finish_input = [&] {
    in.done = true;
    in.pipe.parent.reset();
  };
  if (input.empty()) finish_input();

  // A stream that broke or ended: its end is closed, so that the child cannot stall on it.
  const auto fail = [&](Stream& s, DWORD e) {
    if (!is_end_of_pipe(e) && r.io_error == 0) r.io_error = e;
    s.done = true;
    s.pipe.parent.reset();
  };
  // Starts the next operation on a stream; false once the stream has ended.
  const auto start = [&](Stream& s, std::vector<char>* buf, std::string* sink) {
    for (;;) {
      ResetEvent(s.event.get());
      s.ov = OVERLAPPED{};
      s.ov.hEvent = s.event.get();
      DWORD n = 0;
      BOOL ok;
      if (sink) {
        ok = ReadFile(s.pipe.parent.get(), buf->data(), kReadChunk, &n, &s.ov);
      } else {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(kWriteChunk, input.size() - written));
        ok = WriteFile(s.pipe.parent.get(), input.data() + written, chunk, &n, &s.ov);
      }
      if (!ok) {
        const DWORD e = GetLastError();
        if (e == ERROR_IO_PENDING) {
          s.pending = true;
          return;
        }
        fail(s, e);
        return;
      }
      // Done at once: take the bytes and go on.
      if (sink) {
        sink->append(buf->data(), n);
      } else {
        written += n;
        if (written == input.size()) {
          finish_input();
          return;
        }
      }
    }
  };
  const auto complete = [&](Stream& s, std::vector<char>* buf, std::string* sink) {
    s.pending = false;
    DWORD n = 0;
    if (!GetOverlappedResult(s.pipe.parent.get(), &s.ov, &n, FALSE)) {
      const DWORD e = GetLastError();
      if (e == ERROR_MORE_DATA) {
        if (sink) sink->append(buf->data(), n);
        return;
      }
      fail(s, e);
      return;
    }
    if (sink) {
      sink->append(buf->data(), n);
    } else {
      written += n;
      if (written == input.size()) finish_input();
    }
  };

  struct Slot {
    Stream* s;
    std::vector<char>* buf;
    std::string* sink;
  };
  const Slot slots[] = {
      {&in, nullptr, nullptr}, {&out, &out_buf, &r.out}, {&err, &err_buf, &r.err}};
  for (;;) {
    HANDLE waits[3];
    const Slot* waiting[3];
    DWORD count = 0;
    for (const Slot& slot : slots) {
      if (!slot.s->done && !slot.s->pending) start(*slot.s, slot.buf, slot.sink);
      if (slot.s->pending) {
        waits[count] = slot.s->event.get();
        waiting[count++] = &slot;
      }
    }
    if (count == 0) break;
    const DWORD w = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
    if (w >= WAIT_OBJECT_0 + count) {
      // The wait itself failed: stop talking to the child, cancel what is in flight.
      if (r.io_error == 0) r.io_error = w == WAIT_FAILED ? GetLastError() : ERROR_GEN_FAILURE;
      for (DWORD k = 0; k < count; ++k) {
        Stream& s = *waiting[k]->s;
        CancelIoEx(s.pipe.parent.get(), &s.ov);
        DWORD n = 0;
        GetOverlappedResult(s.pipe.parent.get(), &s.ov, &n, TRUE);
        s.pending = false;
        s.done = true;
      }
      break;
    }
    const Slot& slot = *waiting[w - WAIT_OBJECT_0];
    complete(*slot.s, slot.buf, slot.sink);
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

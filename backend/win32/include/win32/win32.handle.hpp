#pragma once
// Owners of Windows handles, one type per kind, each with its own "invalid" value and its own
// way of letting go: CreateProcessW and CreateEventW give NULL on failure, CreateFileW gives
// INVALID_HANDLE_VALUE; an icon is destroyed, a bitmap deleted, local and task memory freed. Taking
// the address of an owner (put()) closes what it held first, so out-parameters cannot leak. Sockets
// have theirs in win32.socket.hpp, COM interface pointers in win32.com.hpp.

#include <windows.h>
// windows.h first.
#include <objbase.h>

#include <utility>

namespace win32 {

template <class Traits>
class BasicHandle {
 public:
  using pointer = typename Traits::pointer;

  BasicHandle() noexcept = default;
  explicit BasicHandle(pointer h) noexcept : h_(h) {}
  BasicHandle(const BasicHandle&) = delete;
  BasicHandle& operator=(const BasicHandle&) = delete;
  BasicHandle(BasicHandle&& other) noexcept : h_(other.release()) {}
  BasicHandle& operator=(BasicHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~BasicHandle() { reset(); }

  pointer get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != Traits::invalid(); }
  pointer release() noexcept { return std::exchange(h_, Traits::invalid()); }
  void reset(pointer h = Traits::invalid()) noexcept {
    pointer old = std::exchange(h_, h);
    if (old != Traits::invalid()) Traits::close(old);
  }
  // For out-parameters: closes the current handle and returns the address to fill.
  pointer* put() noexcept {
    reset();
    return &h_;
  }

 private:
  pointer h_ = Traits::invalid();
};

struct NullHandleTraits {
  using pointer = HANDLE;
  static pointer invalid() noexcept { return nullptr; }
  static void close(pointer h) noexcept { ::CloseHandle(h); }
};
struct FileHandleTraits {
  using pointer = HANDLE;
  static pointer invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(pointer h) noexcept { ::CloseHandle(h); }
};
struct RegKeyTraits {
  using pointer = HKEY;
  static pointer invalid() noexcept { return nullptr; }
  static void close(pointer h) noexcept { ::RegCloseKey(h); }
};

struct IconTraits {
  using pointer = HICON;
  static pointer invalid() noexcept { return nullptr; }
  static void close(pointer h) noexcept { ::DestroyIcon(h); }
};
struct BitmapTraits {
  using pointer = HBITMAP;
  static pointer invalid() noexcept { return nullptr; }
  static void close(pointer h) noexcept { ::DeleteObject(h); }
};
struct LocalStringTraits {
  using pointer = wchar_t*;
  static pointer invalid() noexcept { return nullptr; }
  static void close(pointer p) noexcept { ::LocalFree(p); }
};
struct CoTaskMemStringTraits {
  using pointer = wchar_t*;
  static pointer invalid() noexcept { return nullptr; }
  static void close(pointer p) noexcept { ::CoTaskMemFree(p); }
};

// Processes, threads, events, pipes: NULL when absent.
using UniqueHandle = BasicHandle<NullHandleTraits>;
// Files opened by CreateFileW: INVALID_HANDLE_VALUE when absent.
using UniqueFile = BasicHandle<FileHandleTraits>;
// Registry keys.
using UniqueHkey = BasicHandle<RegKeyTraits>;
// Icons made by CreateIconIndirect and the like (not shared ones from LoadIcon).
using UniqueIcon = BasicHandle<IconTraits>;
// Bitmaps.
using UniqueBitmap = BasicHandle<BitmapTraits>;
// A string that a system call allocated with LocalAlloc for the caller to free (FormatMessageW,
// GetThreadDescription).
using UniqueLocalString = BasicHandle<LocalStringTraits>;
// A string that a system or COM call allocated in task memory for the caller to free.
using UniqueCoTaskMemString = BasicHandle<CoTaskMemStringTraits>;

}  // namespace win32

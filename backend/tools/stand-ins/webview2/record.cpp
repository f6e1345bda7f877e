/*
 * Appends timestamped JSON lines to the file named by TALVO_WV2_RECORD, which is opened on the
 * first record call. Each entry gains an "at" time from now_ms and is written as one line under a
 * mutex, so lines from different threads do not mix.
 */
#include "record.hpp"

#include <windows.h>

#include <mutex>
#include <string>

namespace wv2_stand_in {

double now_ms() {
  FILETIME now;
  ::GetSystemTimePreciseAsFileTime(&now);
  const auto ticks =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // FILETIME counts 100-nanosecond ticks, so dividing by 10000 turns the shifted count into
  // milliseconds.
  return static_cast<double>(ticks - 116444736000000000ULL) / 10000.0;
}

void record(nlohmann::json entry) {
  static std::mutex mutex;
  // Opened once. A missing, empty or over-long variable leaves INVALID_HANDLE_VALUE, and every
  // call then returns at once. FILE_APPEND_DATA puts each write at the end, and the share flags
  // let a test read the file while it grows.
  static HANDLE file = [] {
    wchar_t path[32768];
    const DWORD n = ::GetEnvironmentVariableW(L"TALVO_WV2_RECORD", path, 32768);
    if (n == 0 || n >= 32768) return INVALID_HANDLE_VALUE;
    return ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }();
  if (file == INVALID_HANDLE_VALUE) return;
  entry["at"] = now_ms();
  // The replace handler swaps invalid UTF-8 instead of throwing, so an odd URI or header cannot
  // end the recording with an exception.
  const std::string line =
      entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::lock_guard lock(mutex);
  DWORD written = 0;
  ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace wv2_stand_in

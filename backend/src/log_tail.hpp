#pragma once
// The tail of the sing-box log that goes into the exit record: the last 12 lines of the file,
// joined with " | ", or nothing when the file cannot be read or is not valid UTF-8 throughout.
//
// Lines: every line feed ends a line and is removed together with one carriage return right
// before it; text after the last line feed is a last line when it is not empty, and keeps a
// carriage return at its end; a carriage return anywhere else breaks no line; empty lines count.
//
// The file is read as a stream: memory stays bounded by one read chunk and the last lines
// themselves, whatever the size of the log.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace talvo_windows {

inline constexpr std::size_t kLogTailLines = 12;

// Checks UTF-8 piece by piece; a sequence may be split across pieces.
class Utf8Validator {
 public:
  // False once any invalid sequence has been seen.
  bool feed(std::string_view bytes) noexcept;
  // True when everything fed so far is valid and no sequence is left unfinished.
  bool complete() const noexcept { return state_ == kAccept; }

 private:
  enum State : std::uint8_t {
    kAccept,
    kCont1,
    kCont2,
    kCont3,
    kAfterE0,
    kAfterED,
    kAfterF0,
    kAfterF4,
    kReject
  };
  std::uint8_t state_ = kAccept;
};

// The tail of a text fed piece by piece, in file order.
class LogTail {
 public:
  void feed(std::string_view bytes);
  // True once the text is known to be invalid UTF-8: the tail will be empty, so reading can stop.
  bool failed() const noexcept { return failed_; }
  // The tail of everything fed.
  std::string finish() const;

 private:
  Utf8Validator utf8_;
  bool failed_ = false;
  std::uint64_t size_ = 0;  // bytes fed so far
  // Offsets of the last line feeds seen, oldest first: one more than the lines kept, so that the
  // start of the oldest kept line is known.
  std::array<std::uint64_t, kLogTailLines + 1> line_feeds_{};
  std::size_t line_feed_count_ = 0;
  // The bytes from kept_start_ to the end: the last lines and the unfinished one.
  std::string kept_;
  std::uint64_t kept_start_ = 0;
};

// A file's name as the system takes it: a Windows path in UTF-16 there, the name's bytes elsewhere.
#ifdef _WIN32
using FileName = std::wstring;
#else
using FileName = std::string;
#endif

// The tail of the file; empty when it cannot be opened or read, or is not valid UTF-8.
std::string read_log_tail(const FileName& path);

}  // namespace talvo_windows

/*
 * Streams a file through LogTail, which validates UTF-8 with Utf8Validator and remembers only the
 * offsets of the last thirteen line feeds and the bytes after the oldest of them. read_log_tail
 * reads 256 KiB chunks and feeds them in order, stopping early once the validator rejects. finish
 * must come after the last feed and joins the last lines with " | ". Offsets are absolute
 * positions in the whole stream, and kept_start_ maps them into kept_.
 */
#include "log_tail.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace talvo_windows {

bool Utf8Validator::feed(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  // The state is copied into a local and written back at the end, so a piece may end inside a
  // sequence and the next piece continues it.
  std::uint8_t s = state_;
  while (p != end) {
    if (s == kAccept) {
      // Plain ASCII, 64 bytes at a time, then eight.
      while (end - p >= 64) {
#if defined(__SSE2__)
        const auto* v = reinterpret_cast<const __m128i*>(p);
        const __m128i any =
            _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                         _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
        // movemask gathers the top bit of each of the 16 OR-ed bytes; a nonzero result means one
        // of the 64 bytes is 0x80 or above.
        if (_mm_movemask_epi8(any) != 0) break;
#else
        std::uint64_t w[8];
        std::memcpy(w, p, sizeof w);
        if (((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) & 0x8080808080808080ull) !=
            0) {
          break;
        }
#endif
        p += 64;
      }
      while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if ((word & 0x8080808080808080ull) != 0) break;
        p += 8;
      }
      if (p == end) break;
      // A whole multi-byte sequence at once when it lies in this piece.
      if (end - p >= 4 && *p >= 0x80) {
        const unsigned char b0 = p[0], b1 = p[1];
        const bool cont2 = (p[2] & 0xC0) == 0x80, cont3 = (p[3] & 0xC0) == 0x80;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
          if ((b1 & 0xC0) == 0x80) {
            p += 2;
            continue;
          }
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
          // After E0 the second byte must be A0..BF (no overlong form), after ED 80..9F (no
          // surrogates), otherwise 80..BF, which matches kAfterE0 and kAfterED below.
          const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
          if (b1 >= lo && b1 <= hi && cont2) {
            p += 3;
            continue;
          }
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
          // After F0 the second byte must be 90..BF and after F4 80..8F, keeping code points at or
          // below U+10FFFF.
          const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
          if (b1 >= lo && b1 <= hi && cont2 && cont3) {
            p += 4;
            continue;
          }
        }
        // Invalid: the byte-wise steps below reject it.
      }
    }
    // Each state counts the continuation bytes still owed; E1 80 80, for example, goes kCont2,
    // then kCont1, then kAccept.
    const unsigned char b = *p++;
    switch (s) {
      case kAccept:
        if (b < 0x80) {
        } else if (b >= 0xC2 && b <= 0xDF) {
          s = kCont1;
        } else if (b == 0xE0) {
          s = kAfterE0;  // no overlong three-byte forms
        } else if (b == 0xED) {
          s = kAfterED;  // no surrogates
        } else if (b >= 0xE1 && b <= 0xEF) {
          s = kCont2;
        } else if (b == 0xF0) {
          s = kAfterF0;  // no overlong four-byte forms
        } else if (b >= 0xF1 && b <= 0xF3) {
          s = kCont3;
        } else if (b == 0xF4) {
          s = kAfterF4;  // nothing above U+10FFFF
        } else {
          // Bytes 80..C1 and F5..FF cannot start a sequence.
          s = kReject;
        }
        break;
      case kCont1:
        s = (b & 0xC0) == 0x80 ? kAccept : kReject;
        break;
      case kCont2:
        s = (b & 0xC0) == 0x80 ? kCont1 : kReject;
        break;
      case kCont3:
        s = (b & 0xC0) == 0x80 ? kCont2 : kReject;
        break;
      case kAfterE0:
        s = (b >= 0xA0 && b <= 0xBF) ? kCont1 : kReject;
        break;
      case kAfterED:
        s = (b >= 0x80 && b <= 0x9F) ? kCont1 : kReject;
        break;
      case kAfterF0:
        s = (b >= 0x90 && b <= 0xBF) ? kCont2 : kReject;
        break;
      case kAfterF4:
        s = (b >= 0x80 && b <= 0x8F) ? kCont2 : kReject;
        break;
      default:
        break;
    }
    // kReject is stored, and later feeds fall into the default case and stay rejected, so they
    // return false.
    if (s == kReject) break;
  }
  state_ = s;
  return s != kReject;
}

namespace {

// The offset of the last line feed among the first `len` bytes, or npos.
std::size_t find_last_line_feed(const char* data, std::size_t len) noexcept {
#ifdef __GLIBC__
  const void* hit = ::memrchr(data, '\n', len);
  return hit == nullptr ? std::string_view::npos
                        : static_cast<std::size_t>(static_cast<const char*>(hit) - data);
#else
  while (len >= 8) {
    std::uint64_t word;
    std::memcpy(&word, data + len - 8, sizeof word);
    // XOR turns every line-feed byte into zero, and the zero-byte test is nonzero when the word
    // holds one. Words are skipped eight bytes at a time until that word, and the byte loop then
    // finds the exact offset.
    const std::uint64_t x = word ^ 0x0A0A0A0A0A0A0A0Aull;
    if (((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0) break;
    len -= 8;
  }
  while (len > 0) {
    if (data[--len] == '\n') return len;
  }
  return std::string_view::npos;
#endif
}

}  // namespace

void LogTail::feed(std::string_view bytes) {
  // Empty pieces, and any piece after a failure, change nothing; on the first invalid byte the
  // kept text is freed and the tail stays empty.
  if (failed_ || bytes.empty()) return;
  if (!utf8_.feed(bytes)) {
    failed_ = true;
    kept_.clear();
    kept_.shrink_to_fit();
    return;
  }
  // chunk_start turns offsets within this piece into absolute ones, so line feeds from different
  // pieces compare directly.
  const std::uint64_t chunk_start = size_;
  size_ += bytes.size();

  // The last line feeds of this piece, found from its end: only the last few matter.
  constexpr std::size_t kWanted = kLogTailLines + 1;
  std::array<std::uint64_t, kWanted> found{};
  std::size_t n = 0;
  // Each hit narrows the backward search to the bytes before it, and at most thirteen are
  // collected, newest first.
  for (std::size_t i = bytes.size(); n < kWanted;) {
    const std::size_t at = find_last_line_feed(bytes.data(), i);
    if (at == std::string_view::npos) break;
    found[n++] = chunk_start + at;
    i = at;
  }
  // Append them, oldest first, keeping only the last kWanted.
  if (n >= kWanted) {
    // Thirteen or more in this piece replace the remembered offsets entirely, reversed so the
    // oldest comes first.
    for (std::size_t k = 0; k < kWanted; ++k) line_feeds_[k] = found[kWanted - 1 - k];
    line_feed_count_ = kWanted;
  } else if (n > 0) {
    const std::size_t total = line_feed_count_ + n;
    // Older offsets are shifted out so the total fits thirteen: with 10 remembered and 5 new, drop
    // is 2, leaving 8, and the 5 new are appended oldest first to make 13.
    const std::size_t drop = total > kWanted ? total - kWanted : 0;
    std::copy(line_feeds_.begin() + static_cast<std::ptrdiff_t>(drop),
              line_feeds_.begin() + static_cast<std::ptrdiff_t>(line_feed_count_),
              line_feeds_.begin());
    line_feed_count_ -= drop;
    for (std::size_t k = n; k > 0; --k) line_feeds_[line_feed_count_++] = found[k - 1];
  }

  // Keep the bytes after the oldest line feed remembered (all of them while there are fewer).
  const std::uint64_t keep_from = line_feed_count_ == kWanted ? line_feeds_[0] + 1 : 0;
  // keep_from never moves backward, so keep_from - kept_start_ is never negative. When it falls
  // inside this piece, kept_ is replaced by the rest of the piece; otherwise the bytes before it
  // are dropped and the whole piece is appended.
  if (keep_from >= chunk_start) {
    kept_.assign(bytes.substr(static_cast<std::size_t>(keep_from - chunk_start)));
  } else {
    kept_.erase(0, static_cast<std::size_t>(keep_from - kept_start_));
    kept_.append(bytes);
  }
  kept_start_ = keep_from;
}

std::string LogTail::finish() const {
  // An invalid or unfinished final sequence gives an empty tail.
  if (failed_ || !utf8_.complete()) return {};
  const std::uint64_t after_last_feed =
      line_feed_count_ == 0 ? 0 : line_feeds_[line_feed_count_ - 1] + 1;
  const bool unfinished_line = size_ > after_last_feed;
  // The oldest kept line starts after the line feed that lies this many back.
  const std::size_t back = unfinished_line ? kLogTailLines : kLogTailLines + 1;
  const std::uint64_t start =
      line_feed_count_ >= back ? line_feeds_[line_feed_count_ - back] + 1 : 0;
  const std::string_view text =
      std::string_view(kept_).substr(static_cast<std::size_t>(start - kept_start_));

  std::string out;
  out.reserve(text.size() + kLogTailLines * 3);
  std::size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    std::string_view line;
    if (lf == std::string_view::npos) {
      line = text.substr(pos);  // the unfinished last line keeps its carriage return
      pos = text.size();
    } else {
      line = text.substr(pos, lf - pos);
      // Only a carriage return directly before the line feed is removed.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos = lf + 1;
    }
    if (!first) out += " | ";
    out += line;
    first = false;
  }
  return out;
}

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

std::FILE* open_for_reading(const FileName& path) {
#ifdef _WIN32
  // The wide-character open takes the UTF-16 path as it is.
  return _wfopen(path.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

}  // namespace

std::string read_log_tail(const FileName& path) {
  constexpr std::size_t kChunk = 256 * 1024;
  std::unique_ptr<std::FILE, FileCloser> file(open_for_reading(path));
  if (!file) return {};
  // Our own chunks are the buffer: no second copy through the stream's.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  std::vector<char> buffer(kChunk);
  LogTail tail;
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
    tail.feed(std::string_view(buffer.data(), n));
    if (tail.failed()) return {};
    // A short read means end of file or a read error; ferror tells them apart after the loop, and
    // an error gives an empty tail.
    if (n < buffer.size()) break;
  }
  if (std::ferror(file.get()) != 0) return {};
  return tail.finish();
}

}  // namespace talvo_windows

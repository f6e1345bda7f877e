// The log tail of a large synthetic log against a plain sequential read of the same file, in the
// same run, with the peak resident memory of the tail for two sizes.
//   bench_log_tail [DIR]     (the files go to DIR, /tmp by default)

#include "log_tail.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kChunk = 256 * 1024;  // the tail's own read size

void write_log(const fs::path& p, std::size_t size) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  std::string block;
  std::size_t written = 0;
  unsigned n = 0;
  while (written < size) {
    block.clear();
    while (block.size() < kMiB) {
      char line[192];
      const int len =
          std::snprintf(line, sizeof line,
                        "+0800 2026-12-16 06:%02u:%02u INFO [%u %ums] outbound/tuic[tuic-out]: "
                        "outbound connection to 127.0.0.1:%u%s\r\n",
                        (n / 60) % 60, n % 60, 1000000 + n, n % 997, 1024 + n % 60000,
                        n % 16 == 0 ? " 连接成功" : "");
      block.append(line, static_cast<std::size_t>(len));
      ++n;
    }
    const std::size_t take = std::min(block.size(), size - written);
    std::fwrite(block.data(), 1, take, f);
    written += take;
  }
  std::fclose(f);
}

// The plain read: the same chunks, the same stream calls, nothing done with the bytes.
std::size_t plain_read(const fs::path& p) {
  std::FILE* f = std::fopen(p.c_str(), "rb");
  std::setvbuf(f, nullptr, _IONBF, 0);
  std::vector<char> buffer(kChunk);
  std::size_t total = 0;
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
    total += n;
    if (n < buffer.size()) break;
  }
  std::fclose(f);
  return total;
}

long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Lets the next peak reading start from the present resident size.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? argv[1] : "/tmp";
  const std::size_t sizes[] = {32 * kMiB, 256 * kMiB};
  std::printf("log tail against a plain sequential read (%zu KiB chunks), best of 7 rounds each\n",
              kChunk / 1024);
  for (std::size_t size : sizes) {
    const fs::path p = dir / ("talvo-log-tail-bench-" + std::to_string(::getpid()) + ".log");
    write_log(p, size);
    plain_read(p);  // into the page cache

    double best_read = 1e9;
    double best_tail = 1e9;
    long peak_delta = 0;
    std::size_t tail_length = 0;
    for (int round = 0; round < 7; ++round) {
      auto t = Clock::now();
      if (plain_read(p) != size) std::printf("short read\n");
      best_read = std::min(best_read, seconds_since(t));

      reset_peak_rss();
      const long before = peak_rss_kib();
      t = Clock::now();
      const std::string tail = talvo_windows::read_log_tail(p.native());
      best_tail = std::min(best_tail, seconds_since(t));
      peak_delta = std::max(peak_delta, peak_rss_kib() - before);
      tail_length = tail.size();
    }
    fs::remove(p);

    const double mib = static_cast<double>(size) / kMiB;
    std::printf(
        "%4zu MiB: plain read %8.1f MiB/s, log tail %8.1f MiB/s, ratio %.3f; tail %zu bytes; "
        "peak RSS during the tail %ld KiB (growth over the resident size %ld KiB)\n",
        size / kMiB, mib / best_read, mib / best_tail, best_read / best_tail, tail_length,
        peak_rss_kib(), peak_delta);
  }
  return 0;
}

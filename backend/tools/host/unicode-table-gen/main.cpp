// Writes the Unicode tables of the backend as a C++ source file:
//   unicode-table-gen UnicodeData.txt SpecialCasing.txt PropList.txt OUTPUT.cpp
// The tables: the full upper-case mapping (the simple mappings of UnicodeData.txt with the
// unconditional entries of SpecialCasing.txt in their place) and the White_Space ranges.
// The output depends on the input files alone, so that rebuilds are reproducible.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string strip(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> fields_of(const std::string& line) {
  std::string data = line.substr(0, line.find('#'));
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t semi = data.find(';', start);
    out.push_back(strip(data.substr(start, semi == std::string::npos ? semi : semi - start)));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return out;
}

std::uint32_t parse_code_point(const std::string& hex, const std::string& where) {
  std::size_t used = 0;
  unsigned long v = 0;
  try {
    v = std::stoul(hex, &used, 16);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != hex.size() || hex.empty() || v > 0x10FFFF) {
    throw std::runtime_error("bad code point '" + hex + "' in " + where);
  }
  return static_cast<std::uint32_t>(v);
}

std::vector<std::uint32_t> parse_sequence(const std::string& text, const std::string& where) {
  std::vector<std::uint32_t> out;
  std::istringstream in(text);
  std::string part;
  while (in >> part) out.push_back(parse_code_point(part, where));
  return out;
}

std::ifstream open(const char* path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  return in;
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc != 5) {
    std::cerr
        << "usage: unicode-table-gen UnicodeData.txt SpecialCasing.txt PropList.txt OUT.cpp\n";
    return 2;
  }
  // Code point -> its upper-case text, only where that differs from the code point itself.
  std::map<std::uint32_t, std::vector<std::uint32_t>> upper;
  {
    std::ifstream in = open(argv[1]);
    std::string line;
    while (std::getline(in, line)) {
      if (strip(line).empty()) continue;
      std::vector<std::string> f = fields_of(line);
      if (f.size() < 15) throw std::runtime_error("short line in UnicodeData.txt: " + line);
      if (f[12].empty()) continue;
      std::uint32_t cp = parse_code_point(f[0], "UnicodeData.txt");
      std::uint32_t up = parse_code_point(f[12], "UnicodeData.txt");
      if (up != cp) upper[cp] = {up};
    }
  }
  {
    std::ifstream in = open(argv[2]);
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> f = fields_of(line);
      if (f.size() < 4 || f[0].empty()) continue;
      // A fifth field names the condition (a language or a context): those mappings apply only
      // under that condition and are left out of the unconditional mapping.
      if (f.size() > 4 && !f[4].empty()) continue;
      std::uint32_t cp = parse_code_point(f[0], "SpecialCasing.txt");
      std::vector<std::uint32_t> up = parse_sequence(f[3], "SpecialCasing.txt");
      if (up.empty()) throw std::runtime_error("empty mapping in SpecialCasing.txt: " + line);
      if (up.size() == 1 && up[0] == cp) {
        upper.erase(cp);
      } else {
        upper[cp] = up;
      }
    }
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> white;
  {
    std::ifstream in = open(argv[3]);
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> f = fields_of(line);
      if (f.size() < 2 || f[1] != "White_Space") continue;
      std::size_t dots = f[0].find("..");
      std::uint32_t first = parse_code_point(f[0].substr(0, dots), "PropList.txt");
      std::uint32_t last = dots == std::string::npos
                               ? first
                               : parse_code_point(f[0].substr(dots + 2), "PropList.txt");
      white.emplace_back(first, last);
    }
    std::sort(white.begin(), white.end());
  }
  if (upper.empty() || white.empty()) throw std::runtime_error("no table data read");

  // Runs of code points whose upper case lies at the same distance, at a stride of 1 or 2 (the
  // alternating upper/lower pairs of many scripts), each become one entry; a mapping to several
  // code points (at most three) is an entry of its own pointing into a shared pool.
  std::vector<std::uint32_t> pool;
  std::ostringstream entries;
  std::size_t count = 0;
  struct Run {
    std::uint32_t first, length, stride;
    std::int64_t delta;
  };
  std::vector<Run> runs;
  auto flush = [&](const Run& r) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "    {0x%05X, %u, %u, 0, %lld},\n", r.first, r.length, r.stride,
                  static_cast<long long>(r.delta));
    entries << buf;
    ++count;
  };
  std::optional<Run> open_run;
  for (const auto& [cp, up] : upper) {
    if (up.size() == 1) {
      std::int64_t delta = static_cast<std::int64_t>(up[0]) - cp;
      if (open_run) {
        Run& r = *open_run;
        std::uint32_t next = r.first + r.length * r.stride;
        if (r.delta == delta && r.length < 0xFFFF &&
            (cp == next || (r.length == 1 && (cp == r.first + 1 || cp == r.first + 2)))) {
          if (r.length == 1) r.stride = cp - r.first;
          ++r.length;
          continue;
        }
        flush(r);
      }
      open_run = Run{cp, 1, 1, delta};
      continue;
    }
    if (open_run) flush(*open_run);
    open_run.reset();
    if (up.size() > 3) throw std::runtime_error("upper-case mapping longer than three");
    char buf[96];
    std::snprintf(buf, sizeof buf, "    {0x%05X, 1, 1, %zu, %zu},\n", cp, up.size(), pool.size());
    entries << buf;
    ++count;
    pool.insert(pool.end(), up.begin(), up.end());
  }
  if (open_run) flush(*open_run);

  std::ofstream out(argv[4], std::ios::binary);
  if (!out) throw std::runtime_error(std::string("cannot write ") + argv[4]);
  out << "// Generated by unicode-table-gen from the Unicode Character Database; do not edit.\n"
         "#include \"unicode_tables.hpp\"\n\n"
         "namespace talvo_windows::unicode_tables {\n\n"
         "namespace {\n\n"
         "constexpr UpperRun kUpper[] = {\n"
      << entries.str() << "};\n\n"
      << "constexpr char32_t kUpperPool[] = {\n";
  for (std::size_t i = 0; i < pool.size(); ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s0x%05X,", i % 8 == 0 ? "    " : " ", pool[i]);
    out << buf;
    if (i % 8 == 7 || i + 1 == pool.size()) out << "\n";
  }
  out << "};\n\n"
         "constexpr CodePointRange kWhiteSpace[] = {\n";
  for (const auto& [first, last] : white) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "    {0x%05X, 0x%05X},\n", first, last);
    out << buf;
  }
  out << "};\n\n"
         "}  // namespace\n\n"
         "std::span<const UpperRun> upper_runs() noexcept { return kUpper; }\n"
         "std::span<const char32_t> upper_pool() noexcept { return kUpperPool; }\n"
         "std::span<const CodePointRange> white_space_ranges() noexcept { return kWhiteSpace; }\n\n"
         "}  // namespace talvo_windows::unicode_tables\n";
  out.close();
  if (!out) throw std::runtime_error(std::string("cannot write ") + argv[4]);
  std::cerr << "unicode-table-gen: " << count << " upper-case runs, " << white.size()
            << " white-space ranges\n";
  return 0;
} catch (const std::exception& e) {
  std::cerr << "unicode-table-gen: " << e.what() << "\n";
  return 1;
}

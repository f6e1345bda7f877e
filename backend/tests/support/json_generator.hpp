/*
 * Produces random JSON texts for the fuzz drivers from one seeded 64-bit Mersenne Twister, so a
 * given seed repeats the same sequence of texts. value recurses through arrays and objects,
 * drawing its leaves from number, string and key, which pick from fixed lists of edge values.
 * args_text wraps value and then sometimes truncates the text, inserts a byte or overwrites one.
 * command picks one of kCommandNames and sometimes damages it. Every method draws from the shared
 * rng_, so the order of calls decides what each one returns.
 */
#pragma once
// Random JSON texts for the fuzz drivers: argument objects built from the members and values
// that matter to the commands, numbers and strings near every edge, and now and then damaged.

#include <cstdint>
#include <random>
#include <string>

#include "dispatch.hpp"

namespace talvo_test {

class JsonGenerator {
 public:
  explicit JsonGenerator(std::uint64_t seed) : rng_(seed) {}

  // Takes the engine's output modulo n, giving a value in [0, n). n must be non-zero, and below(3)
  // == 0 comes up about one time in three.
  std::uint64_t below(std::uint64_t n) { return rng_() % n; }

  // About a third of the draws give a random 64-bit integer. Of the rest, one in twelve gives a
  // long digit string and the others a fixed entry. The fixed entries mix valid JSON numbers at
  // range and precision edges with forms JSON rejects, such as "01", ".5", "+1" and "0x10".
  std::string number() {
    static const char* const fixed[] = {"0",
                                        "-0",
                                        "2080",
                                        "65535",
                                        "65536",
                                        "-1",
                                        "2080.0",
                                        "2.08e3",
                                        "2080.5",
                                        "1e400",
                                        "1e309",
                                        "-1e309",
                                        "1.8e308",
                                        "1.7976931348623157e308",
                                        "4.9e-324",
                                        "-1e5",
                                        "1E-2",
                                        "15000",
                                        "18446744073709551615",
                                        "18446744073709551616",
                                        "-9223372036854775808",
                                        "-9223372036854775809",
                                        "99999999999999999999999999",
                                        "01",
                                        "1.",
                                        ".5",
                                        "--1",
                                        "+1",
                                        "0x10"};
    // Digits past the range of a double, with and without an exponent that brings them back.
    static const std::string zeros(400, '0');
    // These are built once, on the first call. For example, "1" followed by 400 zeros overflows a
    // double, while the "e-200" suffix brings that value back to 1e200.
    static const std::string long_ones[] = {"1" + zeros, "1" + zeros + "e-200",
                                            "-1" + zeros + "e-50", "0." + zeros + "1e200"};
    // Shifting the signed value right by 0 to 63 bits spreads magnitudes from the full 64-bit
    // range down to 0 or -1.
    if (below(3) == 0) return std::to_string(static_cast<std::int64_t>(rng_()) >> below(64));
    if (below(12) == 0) return long_ones[below(std::size(long_ones))];
    return fixed[below(std::size(fixed))];
  }

  // Each entry carries its own quotes. Some hold escapes (NUL, a lone surrogate, a pair, the
  // invalid \q), a raw byte 0xFF that is not UTF-8, or a raw newline, which JSON forbids inside a
  // string.
  std::string string() {
    static const char* const fixed[] = {"\"\"",         "\"127.0.0.1\"",
                                        "\"GET\"",      "\"https://x/\"",
                                        "\"{}\"",       "\"\\u0000\"",
                                        "\"\\ud800\"",  "\"\\ud83d\\ude00\"",
                                        "\"\xc3\xa9\"", "\"\xff\"",
                                        "\"\\q\"",      "\"a\nb\"",
                                        "\"2080\"",     "\"throw-while-locked\"",
                                        "\"FAIL\""};
    return fixed[below(std::size(fixed))];
  }

  std::string key() {
    static const char* const keys[] = {
        "configText", "localSocksHost", "localSocksPort", "host", "port",  "method",
        "url",        "body",           "timeoutMs",      "app",  "state", "ConfigText",
        "",           "port ",          "\\u0070ort"};
    return std::string("\"") + keys[below(std::size(keys))] + "\"";
  }

  std::string value(int depth) {
    // Above depth 3 only cases 0..4 are drawn, which are all scalars, so nesting stops. Below
    // that, case 5 gives an array of 0..3 elements and the default case (6) gives an object of
    // 0..5 members.
    switch (depth > 3 ? below(5) : below(7)) {
      case 0:
        return "null";
      case 1:
        return below(2) ? "true" : "false";
      case 2:
        return number();
      case 3:
      case 4:
        return string();
      case 5: {
        std::string s = "[";
        for (std::uint64_t i = 0, n = below(4); i < n; ++i) s += (i ? "," : "") + value(depth + 1);
        return s + "]";
      }
      default: {
        std::string s = "{";
        for (std::uint64_t i = 0, n = below(6); i < n; ++i) {
          s += (i ? "," : "") + key() + ":" + value(depth + 1);
        }
        return s + "}";
      }
    }
  }

  // A text that is mostly an argument object, sometimes damaged.
  std::string args_text() {
    // value(3) can still open one array or object, whose children at depth 4 are scalars. value(2)
    // can nest two levels.
    std::string s = below(8) == 0 ? value(2) : value(3 /* an object most of the time */);
    // One time in four, the text is replaced by a two-member object of known keys, so
    // argument-like objects come up often.
    if (below(4) == 0) s = "{" + key() + ":" + value(1) + "," + key() + ":" + value(1) + "}";
    switch (below(10)) {
      case 0:
        // Cuts the text to a random shorter prefix, possibly empty. The empty check keeps below
        // from being called with 0.
        if (!s.empty()) s.resize(below(s.size()));
        break;
      case 1:
        // The position may equal the size, so the byte can also land at the end, and this works on
        // an empty text.
        s.insert(below(s.size() + 1), 1, static_cast<char>(below(256)));
        break;
      case 2:
        if (!s.empty()) s[below(s.size())] = static_cast<char>(below(256));
        break;
      default:
        break;
    }
    return s;
  }

  std::string command() {
    std::string name(talvo_windows::kCommandNames[below(talvo_windows::kCommandNames.size())]);
    // Half the draws leave the name whole. Case 0 flips bit 0x20 in one character, which swaps an
    // ASCII letter's case. Case 1 appends a space, tab or newline. Case 2 cuts the name short.
    // Cases 0 and 2 call below(name.size()), so they rely on every command name being non-empty.
    switch (below(6)) {
      case 0:
        name[below(name.size())] ^= 0x20;
        break;
      case 1:
        name.push_back(" \t\n"[below(3)]);
        break;
      case 2:
        name.resize(below(name.size()));
        break;
      default:
        break;
    }
    return name;
  }

 private:
  // Shared by every method, so each call advances the sequence that the later calls see.
  std::mt19937_64 rng_;
};

}  // namespace talvo_test

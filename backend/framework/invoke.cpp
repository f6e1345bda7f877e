// Answering a call, and taking its parameters by the rules of their types.

#include "weft/invoke.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ascii_text.hpp"
#include "win32/utf.hpp"

namespace weft {
namespace {

// Numbers that the tree cannot hold as numbers are kept as binary values holding the number's
// text, with one of these subtypes; JSON text can never produce a binary value otherwise.
// An integer written without fraction or exponent that does not fit 64 bits:
constexpr std::uint64_t kBigIntegerSubtype = 0xB1;
// A number, however written, beyond the range of a double:
constexpr std::uint64_t kHugeNumberSubtype = 0xB2;

// A value carries a subtype only when it is binary and its binary part has a subtype set; a binary
// value without one never matches either marker.
bool has_subtype(const Json& v, std::uint64_t subtype) {
  return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == subtype;
}

bool is_big_integer(const Json& v) { return has_subtype(v, kBigIntegerSubtype); }
bool is_huge_number(const Json& v) { return has_subtype(v, kHugeNumberSubtype); }

// The bytes kept are the number's text exactly as written, sign and exponent included, so "-1e400"
// is kept as six bytes under kHugeNumberSubtype.
Json kept_number(const char* first, const char* last, std::uint64_t subtype) {
  return Json::binary(std::vector<std::uint8_t>(first, last), subtype);
}

// Whether a number that from_chars found out of range is too large for a double rather than
// too small: the power of ten of its first significant digit, with its exponent added, is
// positive. `text` is a number of the JSON grammar.
bool too_large(std::string_view text) {
  // The power starts as the count of integer digits minus one: "123" gives 2 and "1" gives 0. A
  // leading "0" sets it to 0, and the fraction loop then replaces it.
  std::size_t i = text[0] == '-' ? 1 : 0;
  const std::size_t int_start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  bool significant = text[int_start] != '0';  // the grammar allows a leading 0 only in "0"
  std::int64_t power = static_cast<std::int64_t>(i - int_start) - 1;
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (std::int64_t place = -1; i < text.size() && text[i] >= '0' && text[i] <= '9';
         ++i, --place) {
      if (!significant && text[i] != '0') {
        significant = true;
        power = place;
      }
    }
  }
  // A number with no nonzero digit is zero, and zero is never too large.
  if (!significant) return false;
  std::int64_t exponent = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    // The grammar guarantees at least one digit after the "e" and after any sign, so these reads
    // stay inside `text`.
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    // Held at a billion: more than the digits of any text this reader is given can offset.
    for (; i < text.size(); ++i) {
      // Capping the exponent keeps `exponent * 10` from overflowing int64, however many exponent
      // digits are written.
      exponent = std::min<std::int64_t>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
    }
  }
  // Worked cases: "1e400" gives 0 + 400 > 0, so it is too large. "123e-330" gives 2 - 330 < 0, so
  // it is too small. "0.0001e-400" gives -4 - 400, so it is too small.
  return power + (negative ? -exponent : exponent) > 0;
}

// What a value is, as the rejection texts name it.
std::string_view found_text(const Json& v) {
  // Unsigned is tested before is_number_integer, which also holds for unsigned values, so "a
  // negative integer" is named only for signed values. The two markers are tested before array and
  // object.
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  if (v.is_string()) return "a string";
  if (v.is_number_unsigned()) return "an integer";
  if (v.is_number_integer()) return "a negative integer";
  if (v.is_number_float()) return "a number with a fraction or an exponent";
  if (is_big_integer(v)) return "an integer too large for 64 bits";
  if (is_huge_number(v)) return "a number too large for a double";
  if (v.is_array()) return "an array";
  if (v.is_object()) return "an object";
  return "an unknown value";
}

// For example, command "open" with key "path" gives "invalid argument `path` of command `open`:
// the key is missing".
std::string rejection(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid argument `";
  text.append(key).append("` of command `").append(command).append("`: ").append(reason);
  return text;
}

Error missing(const Invoke& call, std::string_view key) {
  return Error{rejection(call.command, key, "the key is missing")};
}

// The resulting reason reads like "wrong type: found a string, expected an unsigned 16-bit integer
// (0 to 65535)".
Error wrong_type(const Invoke& call, std::string_view key, const Json& found,
                 std::string_view expected) {
  std::string reason = "wrong type: found ";
  reason.append(found_text(found)).append(", expected ").append(expected);
  return Error{rejection(call.command, key, reason)};
}

Error out_of_range(const Invoke& call, std::string_view key, std::string_view expected) {
  std::string reason = "out of range: expected ";
  reason.append(expected);
  return Error{rejection(call.command, key, reason)};
}

// The member `key` of the call's argument object: the value, null when the member is missing,
// or the rejection when the body is not a JSON object.
struct Member {
  // Points into the call's own JSON body, so it is valid only while `call` is alive and unchanged.
  const Json* value = nullptr;  // null when missing
};

// Only a raw body or a body that is not an object is an error here. An absent key comes back as a
// null pointer, so each take_arg decides for itself whether absence means missing or empty.
Result<Member> find_member(const Invoke& call, std::string_view key) {
  if (std::holds_alternative<RawBody>(call.body)) {
    return Error{rejection(call.command, key,
                           "the call carried raw bytes instead of a JSON argument object")};
  }
  const Json& args = std::get<Json>(call.body);
  if (!args.is_object()) {
    std::string reason = "the arguments are ";
    reason.append(found_text(args)).append(", not a JSON object");
    return Error{rejection(call.command, key, reason)};
  }
  const auto it = args.find(key);
  return Member{it == args.end() ? nullptr : &*it};
}

constexpr std::string_view kU16Expected = "an unsigned 16-bit integer (0 to 65535)";
constexpr std::string_view kU64Expected = "an unsigned 64-bit integer (0 to 18446744073709551615)";

// An unsigned integer no larger than `max`, written without fraction or exponent.
Result<std::uint64_t> unsigned_value(const Invoke& call, std::string_view key, const Json& v,
                                     std::uint64_t max, std::string_view expected) {
  // For example, 70000 checked against the u16 maximum of 65535 is out of range, and 65535 itself
  // is accepted.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > max) return out_of_range(call, key, expected);
    return n;
  }
  // A signed integer here is negative, or "-0".
  if (v.is_number_integer()) {
    // The reader stores "-0" as signed 0, so it is accepted as 0. Any other signed value, such as
    // -5, is out of range.
    if (v.get<std::int64_t>() == 0) return std::uint64_t{0};
    return out_of_range(call, key, expected);
  }
  // Beyond 64 bits, or beyond a double however written: no integer type holds it.
  if (is_big_integer(v) || is_huge_number(v)) return out_of_range(call, key, expected);
  // Everything else lands here, including a float such as 3.0 or 1e2, which the reader never
  // stores as an integer.
  return wrong_type(call, key, v, expected);
}

}  // namespace

// `json_text` must already be serialized JSON; it is sent as a successful answer without being
// checked.
void Responder::resolve_json(std::string json_text) {
  send(InvokeResponse{true, std::move(json_text)});
}

// The text is encoded as a JSON string. The replace handler turns invalid UTF-8 into U+FFFD rather
// than throwing, so a rejection can always be serialized.
void Responder::reject(std::string_view text) {
  send(InvokeResponse{
      false, Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace)});
}

// Only the first answer reaches the sink, and any later resolve or reject is dropped. The call
// counts as answered even when no sink is set.
void Responder::send(InvokeResponse response) {
  if (answered_) return;
  answered_ = true;
  if (sink_) sink_(std::move(response));
}

std::string command_not_found_text(std::string_view command) {
  std::string text = "command `";
  text.append(command).append("` not found");
  return text;
}

// An empty string is accepted. A missing key or any non-string value is rejected.
template <>
Result<std::string> take_arg<std::string>(const Invoke& call, std::string_view key) {
  auto member = find_member(call, key);
  if (!member) return Error{std::move(member).error()};
  const Json* v = member.value().value;
  if (v == nullptr) return missing(call, key);
  if (!v->is_string()) return wrong_type(call, key, *v, "a string");
  return v->get<std::string>();
}

template <>
Result<std::uint16_t> take_arg<std::uint16_t>(const Invoke& call, std::string_view key) {
  auto member = find_member(call, key);
  if (!member) return Error{std::move(member).error()};
  const Json* v = member.value().value;
  if (v == nullptr) return missing(call, key);
  // Because unsigned_value has already checked the 65535 limit, the narrowing cast below cannot
  // lose bits.
  auto n = unsigned_value(call, key, *v, std::numeric_limits<std::uint16_t>::max(), kU16Expected);
  if (!n) return Error{std::move(n).error()};
  return static_cast<std::uint16_t>(n.value());
}

template <>
Result<std::optional<std::string>> take_arg<std::optional<std::string>>(const Invoke& call,
                                                                        std::string_view key) {
  auto member = find_member(call, key);
  if (!member) return Error{std::move(member).error()};
  const Json* v = member.value().value;
  // An absent key and an explicit null both give an empty optional.
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return wrong_type(call, key, *v, "a string or null");
  return std::optional<std::string>(v->get<std::string>());
}

template <>
Result<std::optional<std::uint64_t>> take_arg<std::optional<std::uint64_t>>(const Invoke& call,
                                                                            std::string_view key) {
  auto member = find_member(call, key);
  if (!member) return Error{std::move(member).error()};
  const Json* v = member.value().value;
  // The maximum is the full u64 range, so only negative values, markers and non-integers are
  // rejected.
  if (v == nullptr || v->is_null()) return std::optional<std::uint64_t>{};
  auto n = unsigned_value(call, key, *v, std::numeric_limits<std::uint64_t>::max(), kU64Expected);
  if (!n) return Error{std::move(n).error()};
  return std::optional<std::uint64_t>(n.value());
}

namespace {

// A strict JSON reader (RFC 8259) for argument objects, written for speed: one pass, runs of
// plain characters copied at once. Integers too large for 64 bits and numbers too large for a
// double become the markers above; a syntax error is reported by its position only (the text
// around it may be a secret).
class ArgsReader {
 public:
  // Holds only a view, so the text must outlive the reader.
  explicit ArgsReader(std::string_view text) : s_(text) {}

  // The whole input must be exactly one value with only blanks around it. For "{} x", the read
  // fails at the "x".
  Result<Json> read() {
    Json root;
    skip_blanks();
    if (!value(root, 0)) return failure();
    skip_blanks();
    if (i_ != s_.size()) return failure();
    return root;
  }

 private:
  static constexpr int kMaxDepth = 512;

  // The position is 1-based. For "{,}", the object code stops at the comma with i_ = 1, so the
  // error reads "byte 2".
  Error failure() const { return Error{"invalid JSON at byte " + std::to_string(i_ + 1)}; }

  // Only the four whitespace bytes of the JSON grammar count as blanks.
  void skip_blanks() {
    while (i_ < s_.size() &&
           (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) {
      ++i_;
    }
  }

  // On a mismatch i_ stays at the offending byte, so the failure position points at it. "tru"
  // fails at the end of the input.
  bool literal(std::string_view word) {
    for (char c : word) {
      if (i_ >= s_.size() || s_[i_] != c) return false;
      ++i_;
    }
    return true;
  }

  // Depth grows only on entering an object or array. Any first byte that is not a bracket, quote
  // or literal start goes to number, which rejects anything that is not a number.
  bool value(Json& out, int depth) {
    if (i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        out = true;
        return literal("true");
      case 'f':
        out = false;
        return literal("false");
      case 'n':
        out = nullptr;
        return literal("null");
      default:
        return number(out);
    }
  }

  bool object(Json& out, int depth) {
    // The top-level container is depth 1, so 512 nested containers are accepted and the 513th
    // fails. This bounds the recursion.
    if (depth > kMaxDepth) return false;
    ++i_;  // {
    out = Json::object();
    skip_blanks();
    if (i_ < s_.size() && s_[i_] == '}') {
      ++i_;
      return true;
    }
    while (true) {
      skip_blanks();
      // A key must follow each comma, so a trailing comma such as {"a":1,} fails here.
      if (i_ >= s_.size() || s_[i_] != '"') return false;
      std::string key;
      if (!string(key)) return false;
      skip_blanks();
      if (i_ >= s_.size() || s_[i_] != ':') return false;
      ++i_;
      skip_blanks();
      // The last of equal keys counts.
      Json& slot = out[std::move(key)];
      // operator[] returns the slot already holding an earlier equal key, so it is reset to null
      // before the new value is read into it.
      slot = Json();
      if (!value(slot, depth)) return false;
      skip_blanks();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (s_[i_] != '}') return false;
      ++i_;
      return true;
    }
  }

  bool array(Json& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++i_;  // [
    out = Json::array();
    skip_blanks();
    if (i_ < s_.size() && s_[i_] == ']') {
      ++i_;
      return true;
    }
    while (true) {
      skip_blanks();
      Json item;
      // In "[1,]" the "]" reaches number and fails, so trailing commas are rejected.
      if (!value(item, depth)) return false;
      out.push_back(std::move(item));
      skip_blanks();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (s_[i_] != ']') return false;
      ++i_;
      return true;
    }
  }

  // Reads exactly four hex digits, most significant first, so "00e9" gives 0xE9. Any byte that is
  // not a hex digit fails.
  bool hex4(std::uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return false;
      const char c = s_[i_];
      const int d = ascii::hex_value(c);
      if (d < 0) return false;
      out = (out << 4) | static_cast<std::uint32_t>(d);
      ++i_;
    }
    return true;
  }

  // Precondition: s_[i_] is the opening quote.
  bool string(std::string& out) {
    ++i_;  // opening quote
    while (true) {
      // A run of characters that need no care.
      const std::size_t run = i_;
      while (i_ < s_.size()) {
        const auto c = static_cast<unsigned char>(s_[i_]);
        // A run ends at a quote, a backslash, a control byte or the first byte of a non-ASCII
        // sequence.
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++i_;
      }
      out.append(s_.data() + run, i_ - run);
      if (i_ >= s_.size()) return false;
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      // The grammar forbids raw control bytes inside strings; they must be escaped.
      if (c < 0x20) return false;
      if (c >= 0x80) {
        // Non-ASCII bytes must form a valid UTF-8 sequence, which is copied unchanged. Malformed
        // UTF-8 fails the read.
        const auto seq = win32::utf8_sequence_at(s_, i_);
        if (!seq.valid) return false;
        out.append(s_.data() + i_, seq.length);
        i_ += seq.length;
        continue;
      }
      // A backslash.
      ++i_;
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low half without its high half
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') return false;
            i_ += 2;
            std::uint32_t low = 0;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          win32::append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          // Steps back onto the escape letter so the failure position points at it; for "\x" the
          // error names the x.
          --i_;
          return false;
      }
    }
  }

  bool digits() {
    const std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }

  // A lone "0" is consumed by itself, so in "01" the "1" is left behind and fails where a comma or
  // end was expected. A leading "+" fails because digits() finds nothing.
  bool number(Json& out) {
    const std::size_t start = i_;
    const bool negative = s_[i_] == '-';
    if (negative) ++i_;
    if (i_ >= s_.size()) return false;
    if (s_[i_] == '0') {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    bool integer = true;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      integer = false;
      if (!digits()) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      integer = false;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + i_;
    // Negative integers try int64 and others try uint64. Any overflow, such as
    // 18446744073709551616 or -9223372036854775809, falls through to the big-integer marker.
    if (integer) {
      if (negative) {
        std::int64_t v = 0;
        const auto [end, ec] = std::from_chars(first, last, v);
        if (ec == std::errc() && end == last) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v = 0;
        const auto [end, ec] = std::from_chars(first, last, v);
        if (ec == std::errc() && end == last) {
          out = v;
          return true;
        }
      }
      out = kept_number(first, last, kBigIntegerSubtype);
      return true;
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(first, last, v);
    // An out-of-range double is either huge and kept as a marker, or tiny and read as a signed
    // zero: 1e-400 gives 0.0 and -1e-400 gives -0.0.
    if (ec == std::errc::result_out_of_range && end == last) {
      if (too_large(std::string_view(first, i_ - start))) {
        out = kept_number(first, last, kHugeNumberSubtype);
        return true;
      }
      v = negative ? -0.0 : 0.0;  // too small: it rounds to zero
    } else if (ec != std::errc() || end != last || !std::isfinite(v)) {
      // Resets to the number's start so the failure position points at the number.
      i_ = start;
      return false;
    }
    out = v;
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

Result<Json> parse_args(std::string_view json_text) { return ArgsReader(json_text).read(); }

// Returns a tree with no markers. Big integers become doubles, so 18446744073709551616 becomes
// 1.8446744073709552e19. A huge-number marker or any other binary value makes the whole result
// empty.
std::optional<Json> plain_json(const Json& value) {
  if (value.is_binary()) {
    if (!is_big_integer(value)) return std::nullopt;
    const auto& text = value.get_binary();
    const char* first = reinterpret_cast<const char*>(text.data());
    double v = 0;
    const auto [end, ec] = std::from_chars(first, first + text.size(), v);
    if (ec != std::errc()) return std::nullopt;  // 1e309 written out in digits
    return Json(v);
  }
  // Scalars are returned as they are.
  if (!value.is_structured()) return value;
  Json out = value.is_array() ? Json::array() : Json::object();
  for (auto it = value.begin(); it != value.end(); ++it) {
    auto item = plain_json(it.value());
    // Any element that cannot be made plain makes the whole container fail.
    if (!item) return std::nullopt;
    if (value.is_array()) {
      out.push_back(std::move(*item));
    } else {
      out[it.key()] = std::move(*item);
    }
  }
  return out;
}

}  // namespace weft

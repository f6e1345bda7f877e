// Answering a call, and taking its parameters by the rules of their types.

#include "weft/invoke.hpp"

#include <limits>
#include <string>
#include <utility>

namespace weft {
namespace {

// An integer written without fraction or exponent that does not fit 64 bits is kept as a
// binary value with this subtype; JSON text can never produce a binary value otherwise.
constexpr std::uint64_t kBigIntegerSubtype = 0xB1;

bool is_big_integer(const Json& v) {
  return v.is_binary() && v.get_binary().has_subtype() &&
         v.get_binary().subtype() == kBigIntegerSubtype;
}

bool is_integer_lexeme(std::string_view lexeme) {
  return lexeme.find_first_of(".eE") == std::string_view::npos;
}

// What a value is, as the rejection texts name it.
std::string_view found_text(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  if (v.is_string()) return "a string";
  if (v.is_number_unsigned()) return "an integer";
  if (v.is_number_integer()) return "a negative integer";
  if (v.is_number_float()) return "a number with a fraction or an exponent";
  if (is_big_integer(v)) return "an integer too large for 64 bits";
  if (v.is_array()) return "an array";
  if (v.is_object()) return "an object";
  return "an unknown value";
}

std::string rejection(std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid argument `";
  text.append(key).append("` of command `").append(command).append("`: ").append(reason);
  return text;
}

Error missing(const Invoke& call, std::string_view key) {
  return Error{rejection(call.command, key, "the key is missing")};
}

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
  const Json* value = nullptr;  // null when missing
};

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
constexpr std::string_view kU64Expected =
    "an unsigned 64-bit integer (0 to 18446744073709551615)";

// An unsigned integer no larger than `max`, written without fraction or exponent.
Result<std::uint64_t> unsigned_value(const Invoke& call, std::string_view key, const Json& v,
                                     std::uint64_t max, std::string_view expected) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > max) return out_of_range(call, key, expected);
    return n;
  }
  // A signed integer here is negative, or "-0".
  if (v.is_number_integer()) {
    if (v.get<std::int64_t>() == 0) return std::uint64_t{0};
    return out_of_range(call, key, expected);
  }
  if (is_big_integer(v)) return out_of_range(call, key, expected);
  return wrong_type(call, key, v, expected);
}

}  // namespace

void Responder::resolve_json(std::string json_text) {
  send(InvokeResponse{true, std::move(json_text)});
}

void Responder::reject(std::string_view text) {
  send(InvokeResponse{false, Json(std::string(text)).dump(-1, ' ', false,
                                                          Json::error_handler_t::replace)});
}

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
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return wrong_type(call, key, *v, "a string or null");
  return std::optional<std::string>(v->get<std::string>());
}

template <>
Result<std::optional<std::uint64_t>> take_arg<std::optional<std::uint64_t>>(
    const Invoke& call, std::string_view key) {
  auto member = find_member(call, key);
  if (!member) return Error{std::move(member).error()};
  const Json* v = member.value().value;
  if (v == nullptr || v->is_null()) return std::optional<std::uint64_t>{};
  auto n = unsigned_value(call, key, *v, std::numeric_limits<std::uint64_t>::max(), kU64Expected);
  if (!n) return Error{std::move(n).error()};
  return std::optional<std::uint64_t>(n.value());
}

namespace {

// Builds the document like the library's own DOM builder, but keeps integers too large for
// 64 bits apart from numbers with a fraction or an exponent, and reports a syntax error by its
// position only (the text around it may be a secret).
class ArgsSax : public nlohmann::detail::json_sax_dom_parser<Json> {
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  explicit ArgsSax(Json& root) : Base(root, false) {}

  bool number_float(Json::number_float_t value, const Json::string_t& lexeme) {
    if (is_integer_lexeme(lexeme)) {
      return Base::binary(*new_marker());
    }
    return Base::number_float(value, lexeme);
  }

  bool binary(Json::binary_t&) { return false; }  // JSON text has no binary values

  template <class Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception&) {
    error_position = position;
    failed = true;
    return false;
  }

  bool failed = false;
  std::size_t error_position = 0;

 private:
  Json::binary_t* new_marker() {
    marker_ = Json::binary_t({}, kBigIntegerSubtype);
    return &marker_;
  }
  Json::binary_t marker_;
};

}  // namespace

Result<Json> parse_args(std::string_view json_text) {
  Json root;
  ArgsSax sax(root);
  const bool ok = Json::sax_parse(json_text.begin(), json_text.end(), &sax,
                                  nlohmann::detail::input_format_t::json, true);
  if (!ok || sax.failed) {
    return Error{"invalid JSON at byte " + std::to_string(sax.error_position)};
  }
  return root;
}

}  // namespace weft

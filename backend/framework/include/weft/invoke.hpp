#pragma once
// One command call from the page, its reply, and taking its parameters.
//
// A call answers exactly once: resolve with the JSON text of a value, or reject with a text
// (sent as a JSON string). Parameter taking gives the framework's rejection text when a member
// cannot be taken; every such text names the command and the key.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "weft/json.hpp"
#include "weft/result.hpp"

namespace weft {

class AppHandle;

// The call carried raw bytes instead of a JSON argument object.
struct RawBody {
  std::vector<std::uint8_t> bytes;
};
using InvokeBody = std::variant<Json, RawBody>;

// What travels back to the page: `json` is the JSON text of the value (ok) or of the error.
struct InvokeResponse {
  bool ok = false;
  std::string json;
};

class Responder {
 public:
  using Sink = std::function<void(InvokeResponse)>;
  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}

  // Success with a value given as its JSON text.
  void resolve_json(std::string json_text);
  // Failure with an error text; the page receives it as a plain string.
  void reject(std::string_view text);
  bool answered() const noexcept { return answered_; }

 private:
  void send(InvokeResponse response);
  Sink sink_;
  bool answered_ = false;
};

struct Invoke {
  std::string command;
  InvokeBody body;
  // Where the call came from, for the permission check.
  std::string origin;
  std::string window_label;
  std::string webview_label;
  AppHandle* app = nullptr;
  Responder responder;
};

// Installed by the application; returns false when the command is not one of its own.
using CommandHandler = std::function<bool(Invoke&)>;

// The rejection of a command name that no handler knows.
std::string command_not_found_text(std::string_view command);

// Takes the member `key` of the call's argument object, read by the rules of its type:
//   std::string                 a JSON string
//   std::uint16_t               a JSON integer 0..65535 written without fraction or exponent
//   std::optional<std::string>  a JSON string; missing or null gives none
//   std::optional<std::uint64_t> a JSON integer 0..2^64-1; missing or null gives none
// A number too large for 64 bits or for a double is out of range for the integer types and of
// the wrong type for the text types.
template <class T>
Result<T> take_arg(const Invoke& call, std::string_view key);

// Parses the JSON text of a call's argument object. Integers too large for 64 bits are kept
// apart from numbers with a fraction or an exponent, and numbers beyond the range of a double
// (1e309) apart from both, so that each is refused with the right reason and none is read as
// an infinity. A number too small for a double reads as zero.
Result<Json> parse_args(std::string_view json_text);

// A parsed value as plain JSON, each number as a double holds it (as the page's JSON reader
// reads it): an integer too large for 64 bits becomes the nearest double. None when the value
// holds a number too large for a double, which no JSON text can pass on.
std::optional<Json> plain_json(const Json& value);

}  // namespace weft

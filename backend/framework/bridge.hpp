#pragma once
// The command bridge between the page and the application's command handler.
//
// A call from the page carries the command name, its argument object as JSON (or raw bytes),
// and the per-process invoke key. Whatever the transport (an HTTP request to the application
// origin, or a web message), every call goes through Bridge::dispatch, which refuses it without
// running anything unless it comes from the application's origin and carries the key.
//
// The HTTP form of a call: POST <origin>/__weft/invoke/<command, percent-encoded>, header
// "Weft-Invoke-Key" = the key, body = the argument object's JSON text with content type
// "application/json", or raw bytes with content type "application/octet-stream". The answer has
// status 200 and header "Weft-Invoke-Result: ok" with the value's JSON text as its body, or
// "Weft-Invoke-Result: error" with the error text as a JSON string (status 400 when the command
// failed, 403 when the call was refused, 404 for a malformed call).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "weft/invoke.hpp"
#include "weft/result.hpp"

namespace weft {

inline constexpr std::string_view kInvokePathPrefix = "/__weft/invoke/";
inline constexpr std::string_view kInvokeKeyHeader = "Weft-Invoke-Key";
inline constexpr std::string_view kInvokeResultHeader = "Weft-Invoke-Result";
inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kRawContentType = "application/octet-stream";

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header named `name` (compared without regard to letter case).
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// The per-process secret that every call must carry: 32 bytes from the system's cryptographic
// generator, written as 64 lower-case hexadecimal digits. It is never logged; only the init
// script given to the application's own documents holds it.
class InvokeKey {
 public:
  static Result<InvokeKey> generate();
  // A key from given bytes (tests).
  static InvokeKey from_bytes(const std::uint8_t (&bytes)[32]);

  // Compares in constant time for candidates of the key's length.
  bool matches(std::string_view candidate) const noexcept;
  const std::string& text() const noexcept { return text_; }

 private:
  explicit InvokeKey(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A call as a transport received it, before any check.
struct BridgeCall {
  std::string command;
  // The origin of the calling document ("scheme://host[:port]"); empty when unknown.
  std::string origin;
  std::optional<std::string> key;
  bool raw = false;
  // The argument object's JSON text, or the raw bytes.
  std::string body;
  std::string window_label;
  std::string webview_label;
};

// The origin ("scheme://host[:port]") of an absolute URL, lower-cased scheme and host, with the
// scheme's default port left out; empty when the URL has none.
std::string origin_of_url(std::string_view url);

// Whether an HTTP request target (path with optional query) addresses the bridge.
bool is_invoke_target(std::string_view target);

// An HTTP answer of the bridge.
struct BridgeHttpReply {
  int status = 200;
  Headers headers;
  std::string body;
};

// Decodes an HTTP request addressed to the bridge. Fails (with the answer to send) when it is
// not a POST, its path is malformed, or its content type is neither JSON nor raw bytes.
std::variant<BridgeCall, BridgeHttpReply> decode_http_call(std::string_view method,
                                                           std::string_view target,
                                                           const Headers& headers,
                                                           std::string body);
BridgeHttpReply encode_http_reply(const InvokeResponse& response);

// The web-message form of a call, the fallback transport: a JSON object
//   {"__weft":"invoke","id":N,"command":NAME,"key":KEY,"args":VALUE}
// or with "raw": BASE64 in place of "args". `source_url` is the URL of the posting document.
// Gives nothing when the message is not a bridge call (the page's own messages).
struct WebMessageCall {
  std::string id;  // the call's id as JSON text, given back in the reply
  BridgeCall call;
};
std::optional<WebMessageCall> decode_web_message(std::string_view json_text,
                                                 std::string_view source_url);
// {"__weft":"reply","id":N,"ok":BOOL,"value":JSON} with the value or the error's JSON string.
std::string encode_web_message_reply(std::string_view id, const InvokeResponse& response);

// Permission check of the framework's own commands; it runs after the origin and key checks
// and before the handler. An error refuses the call with its text.
using PermissionCheck = std::function<Result<void>(const Invoke& call)>;

class Bridge {
 public:
  // `check` is the permission check of every call that passed the origin and key checks; a
  // bridge made without one refuses every such call.
  Bridge(InvokeKey key, std::string origin, PermissionCheck check, CommandHandler handler,
         AppHandle* app = nullptr);

  // The one entry point of every call, on the main thread. Answers through `reply` exactly
  // once: a refusal when the origin or the key is wrong (nothing runs), otherwise the handler's
  // answer, or the not-found rejection when no handler knows the command.
  void dispatch(BridgeCall call, Responder::Sink reply);

  const InvokeKey& key() const noexcept { return key_; }
  const std::string& origin() const noexcept { return origin_; }

 private:
  InvokeKey key_;
  std::string origin_;
  PermissionCheck permission_check_;
  CommandHandler handler_;
  AppHandle* app_;
};

// The refusal texts. They name the command, never the key.
std::string refused_origin_text(std::string_view command, std::string_view origin);
std::string refused_key_text(std::string_view command);
std::string refused_unchecked_text(std::string_view command);

}  // namespace weft

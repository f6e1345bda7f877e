// The command bridge: decoding of calls, the origin and key checks, and the answers.

#include "bridge.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>

#include "ascii_text.hpp"
#include "weft/base64.hpp"
#include "weft/json.hpp"

#ifdef _WIN32
#include <windows.h>
// windows.h first.
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

namespace weft {
namespace {

// Builds an answer for a call that never reached a command. It carries the given status, the error
// result header and a JSON string body, the same shape the page reads from a failed command.
BridgeHttpReply error_reply(int status, std::string_view text) {
  BridgeHttpReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json; charset=utf-8"},
                   {std::string(kInvokeResultHeader), "error"},
                   {"Cache-Control", "no-store"}};
  // The text is dumped as one JSON string. With the replace handler, bytes that are not valid
  // UTF-8 become replacement characters instead of making the dump throw.
  reply.body = Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
  return reply;
}

}  // namespace

// Scans the headers in their stored order, so when a name is duplicated the first one wins. The
// returned view points into the vector's string and lives only as long as headers does.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (ascii::iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

// Fills 32 bytes from the operating system's random source and hex-encodes them through
// from_bytes. A failure of the source ends in an Error rather than in a partly filled key.
Result<InvokeKey> InvokeKey::generate() {
  std::uint8_t bytes[32];
#ifdef _WIN32
  const NTSTATUS status =
      ::BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // A negative NTSTATUS is a failure; zero and positive values are success codes.
  if (status < 0) {
    return Error{"the invoke key could not be made: the system's random generator failed (status " +
                 std::to_string(static_cast<unsigned long>(status)) + ")"};
  }
#else
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked for or be interrupted by a signal. The loop
  // therefore keeps asking for the remainder, retrying on EINTR, until all 32 bytes are filled.
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{std::string("the invoke key could not be made: ") + std::strerror(errno)};
    }
    filled += static_cast<std::size_t>(n);
  }
#endif
  return from_bytes(bytes);
}

// Each byte becomes two lower-case hex digits, high nibble first. For example, 0xA7 gives "a7", so
// 32 bytes always give 64 characters.
InvokeKey InvokeKey::from_bytes(const std::uint8_t (&bytes)[32]) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return InvokeKey(std::move(text));
}

bool InvokeKey::matches(std::string_view candidate) const noexcept {
  // A length mismatch returns at once. For equal lengths every character is compared and the
  // differences are OR-ed together, so the running time does not depend on where the first
  // mismatch lies.
  if (candidate.size() != text_.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    diff |= static_cast<unsigned char>(text_[i] ^ candidate[i]);
  }
  return diff == 0;
}

std::string origin_of_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  std::string scheme;
  for (char c : url.substr(0, scheme_end)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '-' || c == '.';
    if (!ok) return {};
    scheme.push_back(ascii::to_lower(c));
  }
  // The authority ends at the first "/", "?" or "#", or at the end of the URL.
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The last "@" is used, so all of the user information is dropped, even when it contains "@"
  // itself, and only the host and port remain.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 literal holds colons of its own.
  const auto colon = authority.rfind(':');
  // A colon counts as the port separator only when no "]" follows it. In "[::1]:8080" the last
  // colon lies after the bracket; in "[::1]" it lies inside it.
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return {};
  std::string out = scheme + "://";
  for (char c : host) out.push_back(ascii::to_lower(c));
  // Only 80 for http and 443 for https are dropped as default ports. An empty port after a
  // trailing colon is left out too, and any other port is kept exactly as written.
  const bool default_port =
      port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
  if (!default_port) {
    out.push_back(':');
    out.append(port);
  }
  return out;
}

bool is_invoke_target(std::string_view target) {
  // substr clamps to the target's length, so a target shorter than the prefix compares unequal
  // instead of throwing.
  return target.substr(0, kInvokePathPrefix.size()) == kInvokePathPrefix;
}

std::variant<BridgeCall, BridgeHttpReply> decode_http_call(std::string_view method,
                                                           std::string_view target,
                                                           const Headers& headers,
                                                           std::string body) {
  if (method != "POST") {
    return error_reply(405, "The command bridge takes calls only as POST requests");
  }
  // Query and fragment are cut before matching. For example, "/__weft/invoke/a%20b?x=1" yields the
  // command "a b" after percent decoding.
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  if (!is_invoke_target(path)) return error_reply(404, "Not a command bridge path");
  auto command = ascii::percent_decode(path.substr(kInvokePathPrefix.size()));
  if (!command) return error_reply(404, "The command name of the call is not well percent-encoded");

  BridgeCall call;
  call.command = std::move(*command);
  // A missing Content-Type becomes an empty type, which matches neither form and ends in 415.
  std::string_view type = find_header(headers, "Content-Type").value_or("");
  // Parameters after ";" are ignored and the media type is compared without regard to case. So
  // "Application/JSON; charset=utf-8" counts as a JSON call.
  type = ascii::trim(type.substr(0, type.find(';')));
  if (ascii::iequals(type, kJsonContentType)) {
    call.raw = false;
  } else if (ascii::iequals(type, kRawContentType)) {
    call.raw = true;
  } else {
    return error_reply(415,
                       "The command bridge takes \"application/json\" or "
                       "\"application/octet-stream\" bodies only");
  }
  // Origin and key are only copied here. A request lacking them is still decoded, and dispatch is
  // where it gets refused.
  if (auto origin = find_header(headers, "Origin")) call.origin = std::string(*origin);
  if (auto key = find_header(headers, kInvokeKeyHeader)) call.key = std::string(*key);
  call.body = std::move(body);
  return call;
}

BridgeHttpReply encode_http_reply(const InvokeResponse& response) {
  BridgeHttpReply reply;
  // The status follows response.ok. The body is the response's JSON text as it stands: the value
  // on success, or the error string on failure.
  reply.status = response.ok ? 200 : 400;
  reply.headers = {{"Content-Type", "application/json; charset=utf-8"},
                   {std::string(kInvokeResultHeader), response.ok ? "ok" : "error"},
                   {"Cache-Control", "no-store"}};
  reply.body = response.json;
  return reply;
}

std::optional<WebMessageCall> decode_web_message(std::string_view json_text,
                                                 std::string_view source_url) {
  // Parsing without exceptions yields a discarded value for malformed text, which is not an
  // object. Non-JSON messages are therefore ignored just like the page's own messages.
  Json message = Json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return std::nullopt;
  const auto tag = message.find("__weft");
  if (tag == message.end() || !tag->is_string() || tag->get_ref<const std::string&>() != "invoke") {
    return std::nullopt;
  }
  const auto id = message.find("id");
  if (id == message.end() || !id->is_number()) return std::nullopt;

  WebMessageCall out;
  // The id must be a JSON number and is kept as its dumped text, so the reply echoes it in the
  // same form; for example, 7 is kept as "7".
  out.id = id->dump();
  // The origin comes from the URL of the posting document, never from the message body.
  out.call.origin = origin_of_url(source_url);
  if (auto it = message.find("command"); it != message.end() && it->is_string()) {
    out.call.command = it->get<std::string>();
  }
  // A missing or non-string key leaves call.key empty, which makes dispatch refuse the call.
  if (auto it = message.find("key"); it != message.end() && it->is_string()) {
    out.call.key = it->get<std::string>();
  }
  // The presence of "raw" takes precedence over "args", and a "raw" that is not a string leaves
  // the body empty. "args" must hold JSON text as a string. A message with neither gets the empty
  // object "{}".
  if (auto raw = message.find("raw"); raw != message.end()) {
    out.call.raw = true;
    // Undecodable raw data arrives as no bytes at all rather than as a guess.
    if (raw->is_string()) {
      out.call.body = base64_decode(raw->get_ref<const std::string&>()).value_or(std::string());
    }
  } else if (auto args = message.find("args"); args != message.end() && args->is_string()) {
    out.call.body = args->get<std::string>();
  } else {
    out.call.body = "{}";
  }
  return out;
}

std::string encode_web_message_reply(std::string_view id, const InvokeResponse& response) {
  std::string out = R"({"__weft":"reply","id":)";
  // The id is inserted as the JSON text kept by decode_web_message, without quoting it again.
  out += id;
  out += R"(,"ok":)";
  out += response.ok ? "true" : "false";
  out += R"(,"value":)";
  // An empty answer becomes null so that the reply stays valid JSON. For example, id "3" with ok
  // and json "42" gives {"__weft":"reply","id":3,"ok":true,"value":42}.
  out += response.json.empty() ? std::string("null") : response.json;
  out += '}';
  return out;
}

std::string refused_origin_text(std::string_view command, std::string_view origin) {
  return "The command bridge refused the call of \"" + std::string(command) +
         "\": it did not come from the application's origin (it came from \"" +
         std::string(origin) + "\")";
}

std::string refused_unchecked_text(std::string_view command) {
  return "The command bridge refused the call of \"" + std::string(command) +
         "\": it has no permission check";
}

std::string refused_key_text(std::string_view command) {
  return "The command bridge refused the call of \"" + std::string(command) +
         "\": its invoke key is missing or wrong";
}

Bridge::Bridge(InvokeKey key, std::string origin, PermissionCheck check, CommandHandler handler,
               AppHandle* app)
    : key_(std::move(key)),
      origin_(std::move(origin)),
      permission_check_(std::move(check)),
      handler_(std::move(handler)),
      app_(app) {}

// Runs the checks in a fixed order: origin, key, argument parsing, permission check, then the
// handler. Each refusal answers through the one responder built here and returns before any later
// step runs.
void Bridge::dispatch(BridgeCall call, Responder::Sink reply) {
  Responder responder(std::move(reply));
  // The comparison is exact string equality, so both sides must already be in the form that
  // origin_of_url produces.
  if (call.origin != origin_) {
    responder.reject(refused_origin_text(call.command, call.origin));
    return;
  }
  // A call without a key is refused exactly like one with a wrong key. Both get the same text,
  // which names only the command.
  if (!call.key || !key_.matches(*call.key)) {
    responder.reject(refused_key_text(call.command));
    return;
  }

  Invoke invoke;
  invoke.command = std::move(call.command);
  invoke.origin = std::move(call.origin);
  invoke.window_label = std::move(call.window_label);
  invoke.webview_label = std::move(call.webview_label);
  invoke.app = app_;
  // Raw bodies are copied byte for byte. JSON bodies must parse, and a parse failure rejects with
  // its error before the permission check runs.
  if (call.raw) {
    invoke.body = RawBody{std::vector<std::uint8_t>(call.body.begin(), call.body.end())};
  } else {
    auto args = parse_args(call.body);
    if (!args) {
      responder.reject(args.error());
      return;
    }
    invoke.body = std::move(args).value();
  }
  // The responder moves into invoke. From here on every answer goes through invoke.responder,
  // which the permission check and the handler also receive.
  invoke.responder = std::move(responder);

  // Without a permission check, no call that passed the origin and key checks ever reaches the
  // handler.
  if (!permission_check_) {
    invoke.responder.reject(refused_unchecked_text(invoke.command));
    return;
  }
  if (auto allowed = permission_check_(invoke); !allowed) {
    invoke.responder.reject(allowed.error());
    return;
  }

  bool handled = false;
  bool failed = false;
  try {
    // The handler reports whether it knew the command. An exception it throws is caught, so the
    // call can still be answered below.
    handled = handler_ && handler_(invoke);
  } catch (...) {
    failed = true;
  }
  // If the handler already answered, nothing more is sent. Otherwise the rejection distinguishes
  // three cases: a thrown exception, an unknown command, and a handler that claimed the command
  // but never answered.
  if (invoke.responder.answered()) return;
  if (failed) {
    invoke.responder.reject("The command \"" + invoke.command + "\" failed unexpectedly");
  } else if (!handled) {
    invoke.responder.reject(command_not_found_text(invoke.command));
  } else {
    invoke.responder.reject("The command \"" + invoke.command + "\" ended without an answer");
  }
}

}  // namespace weft

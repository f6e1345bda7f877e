/*
 * Answers one console line of JSON, such as {"cmd":"name","args":{...}}, by handing it to the
 * app's invoke handling as a call from the "main" window. The reply is wrapped as
 * {"ok":true,"value":...} or {"ok":false,"error":...}, and every parse or shape problem becomes
 * such an error line. The responder only fills a local, so only a reply given before handle_invoke
 * returns is used.
 */
#include "console_line.hpp"

#include <optional>
#include <utility>

#include "weft/json.hpp"

namespace talvo_windows {
namespace {

std::string error_line(std::string_view text) {
  // The text is dumped compactly with the replace handler, so invalid UTF-8 in an error message is
  // replaced rather than stopping the answer.
  return "{\"ok\":false,\"error\":" +
         weft::Json(std::string(text)).dump(-1, ' ', false, weft::Json::error_handler_t::replace) +
         "}";
}

}  // namespace

std::string answer_console_line(weft::App& app, std::string_view line) {
  auto parsed = weft::parse_args(line);
  if (!parsed) return error_line("the line is not a JSON object: " + parsed.error());
  weft::Json& request = parsed.value();
  if (!request.is_object()) return error_line("the line is not a JSON object");
  const auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    return error_line("the line has no \"cmd\" string");
  }

  weft::Invoke call;
  call.command = cmd->get<std::string>();
  const auto args = request.find("args");
  // A line without "args" is called with an empty object.
  call.body = args == request.end() ? weft::Json::object() : std::move(*args);
  call.window_label = "main";
  call.webview_label = "main";
  std::optional<weft::InvokeResponse> response;
  call.responder = weft::Responder([&](weft::InvokeResponse r) { response = std::move(r); });
  app.handle_invoke(call);
  if (!response) return error_line("the call was not answered");
  // The reply's JSON text goes out exactly as the page would receive it.
  if (response->ok) return "{\"ok\":true,\"value\":" + response->json + "}";
  return "{\"ok\":false,\"error\":" + response->json + "}";
}

}  // namespace talvo_windows

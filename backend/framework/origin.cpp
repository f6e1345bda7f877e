// Routing of the application origin's requests to the bridge and to the page files.

#include "origin.hpp"

#include <memory>
#include <variant>

#include "bridge_script.hpp"

namespace weft {
namespace {

// Compares a prefix so "text/html; charset=utf-8" also counts as HTML.
bool is_html(const OriginResponse& r) {
  const auto type = find_header(r.headers, "Content-Type");
  return type && type->substr(0, 9) == "text/html";
}

OriginResponse from_bridge(BridgeHttpReply reply) {
  return OriginResponse{reply.status, std::move(reply.headers), std::move(reply.body)};
}

}  // namespace

void OriginService::handle(OriginRequest request, ResponseSink done) {
  // Routing uses only the path, so "/x?y#z" is matched as "/x".
  const std::string_view path =
      std::string_view(request.target).substr(0, request.target.find_first_of("?#"));
  if (is_invoke_target(path)) {
    auto decoded =
        decode_http_call(request.method, request.target, request.headers, std::move(request.body));
    // A request that cannot be decoded as a call is answered directly, without reaching the
    // bridge.
    if (auto* reply = std::get_if<BridgeHttpReply>(&decoded)) {
      done(from_bridge(std::move(*reply)));
      return;
    }
    BridgeCall call = std::get<BridgeCall>(std::move(decoded));
    call.window_label = std::move(request.window_label);
    call.webview_label = std::move(request.webview_label);
    // `done` is captured by reference, which holds only because the bridge answers before handle
    // returns.
    bridge_.dispatch(std::move(call), [&done](InvokeResponse response) {
      done(from_bridge(encode_http_reply(response)));
    });
    return;
  }
  // Page files allow only GET and HEAD; any other method gets 405.
  if (request.method != "GET" && request.method != "HEAD") {
    done(OriginResponse{405, {{"Allow", "GET, HEAD"}}, {}});
    return;
  }
  // The worker owns the request; the answer travels back to the main thread.
  auto job = [this, target = std::move(request.target), done = std::move(done)]() mutable {
    auto response = std::make_shared<OriginResponse>(parts_.serve_asset(target));
    // The script is injected only into successful HTML responses, and only when a script is
    // configured.
    if (!parts_.document_script.empty() && response->status == 200 && is_html(*response)) {
      response->body = inject_bridge_script(response->body, parts_.document_script);
    }
    parts_.post_to_main(
        [response, done = std::move(done)]() mutable { done(std::move(*response)); });
  };
  parts_.run_on_worker(std::move(job));
}

}  // namespace weft

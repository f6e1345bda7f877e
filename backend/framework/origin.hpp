#pragma once
// Everything a web view host answers for the application's origin, whatever the host: the
// command bridge and the embedded page. The WebView2 host feeds it the web view's intercepted
// requests; the loopback host feeds it HTTP requests from a browser.

#include <functional>
#include <string>
#include <string_view>

#include "bridge.hpp"

namespace weft {

// A request for the application's origin. `target` is the path with any query and fragment.
struct OriginRequest {
  std::string method;
  std::string target;
  Headers headers;
  std::string body;
  std::string window_label;
  std::string webview_label;
};

struct OriginResponse {
  int status = 500;
  Headers headers;
  std::string body;
};

using ResponseSink = std::function<void(OriginResponse)>;
using Task = std::function<void()>;

struct OriginServiceParts {
  // Answers a GET of a page file (request target -> response); may run on any thread.
  std::function<OriginResponse(std::string_view target)> serve_asset;
  // Runs a task off the main thread (the asset workers).
  std::function<void(Task)> run_on_worker;
  // Runs a task on the main thread, in order.
  std::function<void(Task)> post_to_main;
  // When not empty, every HTML document served gets this script in its head (the loopback
  // host's way of giving documents the invoke function).
  std::string document_script;
};

class OriginService {
 public:
  OriginService(Bridge& bridge, OriginServiceParts parts)
      : bridge_(bridge), parts_(std::move(parts)) {}

  // On the main thread. Bridge calls run here and are answered before this returns; page
  // files are served on a worker and answered on the main thread. `done` runs exactly once.
  void handle(OriginRequest request, ResponseSink done);

  Bridge& bridge() noexcept { return bridge_; }

 private:
  Bridge& bridge_;
  OriginServiceParts parts_;
};

}  // namespace weft

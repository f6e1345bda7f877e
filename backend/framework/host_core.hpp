#pragma once
// What every host of the framework is made of, whatever shows its pages: the invoke key, the
// built-in commands and the windows and web views they see, the command bridge with its
// permission check, and the service of the application's origin (bridge calls and the embedded
// page). A host adds only its platform: a WebView2 host its COM objects, the loopback host its
// sockets and HTTP. They reach the core, and the core them, through HostPlatform.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bridge.hpp"
#include "builtin_host.hpp"
#include "builtins.hpp"
#include "origin.hpp"
#include "weft/app.hpp"
#include "weft/assets.hpp"
#include "weft/result.hpp"

namespace weft {

// The parts of a host that only its platform can do.
class HostPlatform {
 public:
  virtual ~HostPlatform() = default;
  // Hands an event for the page (its listeners' message, a JSON object text) to the web view of
  // that label, on the main thread.
  virtual void deliver_event(const std::string& webview_label, const std::string& json) = 0;
  // Runs a task on the main thread, after the tasks posted before it; from any thread.
  virtual void post_to_main(Task task) = 0;
  // Runs a task off the main thread.
  virtual void run_on_worker(Task task) = 0;
};

class HostCore {
 public:
  struct Options {
    // The application's origin: the only one whose calls the bridge takes.
    std::string origin;
    // Whether every HTML document served gets the bridge's script written into it (the
    // loopback host's way); a web view host adds the script to its documents itself.
    bool script_in_documents = false;
  };

  // `services`: the platform's services for the built-in commands (base directories, image
  // decoding, file reading). Fails when the invoke key cannot be made.
  static Result<std::unique_ptr<HostCore>> make(App& app, const AssetProvider& assets,
                                                BuiltinEnvironment services, HostPlatform& platform,
                                                Options options);
  HostCore(const HostCore&) = delete;
  HostCore& operator=(const HostCore&) = delete;

  const std::string& origin() const noexcept { return origin_; }
  const InvokeKey& key() const noexcept { return bridge_.key(); }
  // The bridge's init script for the documents of the origin.
  const std::string& init_script() const noexcept { return script_; }

  // One request of the origin, on the main thread; `done` runs exactly once (OriginService).
  void handle(OriginRequest request, ResponseSink done);

  // One web message of a web view's page (its JSON text and the posting document's URL), on
  // the main thread. A bridge call's answer goes to `answer` as the reply message's JSON text;
  // the page's own messages are left alone.
  void handle_web_message(std::string_view json, std::string_view source_url,
                          const std::string& webview_label,
                          std::function<void(const std::string& reply)> answer);

  // The windows and web views the built-in commands see. The host keeps ownership and removes
  // each one before it goes away.
  void add_window(WindowAccess& window) { builtins_.add_window(window); }
  void remove_window(const WindowAccess& window) { builtins_.remove_window(window); }
  void add_webview(WebviewAccess& webview) { builtins_.add_webview(webview); }
  void remove_webview(const WebviewAccess& webview) { builtins_.remove_webview(webview); }

 private:
  HostCore(App& app, const AssetProvider& assets, BuiltinEnvironment services,
           HostPlatform& platform, Options options, InvokeKey key);

  std::string origin_;
  BuiltinHost builtins_;
  Bridge bridge_;
  std::string script_;
  OriginService service_;
};

}  // namespace weft

/*
 * Builds the core every host shares and routes page traffic through it. make creates the invoke
 * key first and fails without it; the constructor then wires the built-ins, the bridge, the init
 * script and the origin service in member declaration order, since each uses the ones before it.
 * Origin requests go straight to the service. Web messages are decoded, given the web view's
 * label, dispatched through the bridge, and answered with a reply that carries the message's id.
 * The lambdas keep references to the app, the assets and the platform, so those must outlive the
 * core.
 */
#include "host_core.hpp"

#include <utility>

#include "bridge_script.hpp"

namespace weft {
namespace {

OriginServiceParts service_parts(const AssetProvider& assets, const std::string& origin,
                                 HostPlatform& platform) {
  OriginServiceParts parts;
  // The origin is captured by copy and the provider by reference; the body's bytes become a
  // string.
  parts.serve_asset = [&assets, origin](std::string_view target) {
    AssetResponse r = serve_asset(assets, target, origin);
    return OriginResponse{r.status, std::move(r.headers),
                          std::string(r.body.begin(), r.body.end())};
  };
  parts.run_on_worker = [&platform](Task task) { platform.run_on_worker(std::move(task)); };
  parts.post_to_main = [&platform](Task task) { platform.post_to_main(std::move(task)); };
  return parts;
}

BuiltinEnvironment with_default_icon(BuiltinEnvironment services, const App& app) {
  // The icon from the application's context replaces whatever the host's services held.
  services.default_window_icon = app.handle().context().default_window_icon;
  return services;
}

}  // namespace

Result<std::unique_ptr<HostCore>> HostCore::make(App& app, const AssetProvider& assets,
                                                 BuiltinEnvironment services,
                                                 HostPlatform& platform, Options options) {
  auto key = InvokeKey::generate();
  if (!key) return Error{key.error()};
  return std::unique_ptr<HostCore>(new HostCore(app, assets, std::move(services), platform,
                                                std::move(options), std::move(key).value()));
}

HostCore::HostCore(App& app, const AssetProvider& assets, BuiltinEnvironment services,
                   HostPlatform& platform, Options options, InvokeKey key)
    : origin_(std::move(options.origin)),
      builtins_(with_default_icon(std::move(services), app),
                [&platform](const std::string& webview, const std::string& json) {
                  platform.deliver_event(webview, json);
                }),
      // The permission check of the built-in commands is part of every bridge: a call of one
      // runs only where the application's permission tables grant it.
      bridge_(std::move(key), origin_, builtin_permission_check(app.handle().context().permissions),
              builtins_.route([&app](Invoke& call) {
                // Returning true marks the call as handled, because handle_invoke answers unknown
                // commands itself.
                app.handle_invoke(call);
                return true;
              }),
              &app.handle()),
      script_(bridge_init_script(origin_, bridge_.key())),
      service_(bridge_, [&] {
        // Reads origin_ and script_, which are already built because they are declared before
        // service_.
        OriginServiceParts parts = service_parts(assets, origin_, platform);
        if (options.script_in_documents) parts.document_script = script_;
        return parts;
      }()) {}

void HostCore::handle(OriginRequest request, ResponseSink done) {
  service_.handle(std::move(request), std::move(done));
}

void HostCore::handle_web_message(std::string_view json, std::string_view source_url,
                                  const std::string& webview_label,
                                  std::function<void(const std::string& reply)> answer) {
  auto message = decode_web_message(json, source_url);
  if (!message) return;  // one of the page's own messages
  // The same label fills both fields, because the call is attributed to the web view that posted
  // it.
  message->call.window_label = webview_label;
  message->call.webview_label = webview_label;
  // The id is taken out before the call is moved, and is copied into the reply callback.
  std::string id = std::move(message->id);
  bridge_.dispatch(std::move(message->call),
                   [answer = std::move(answer), id](InvokeResponse response) {
                     answer(encode_web_message_reply(id, response));
                   });
}

}  // namespace weft

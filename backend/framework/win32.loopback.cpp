// The loopback host over Winsock.

#include "weft/win32.loopback.hpp"

#include <winsock2.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "weft/app.hpp"
#include "weft/bridge_script.hpp"
#include "weft/builtin_host.hpp"
#include "weft/builtins.hpp"
#include "weft/event_stream.hpp"
#include "weft/http1.hpp"
#include "weft/task_queue.hpp"
#include "weft/win32.builtin_services.hpp"
#include "weft/win32.window_access.hpp"
#include "weft/workers.hpp"
#include "win32.loopback_server.hpp"
#include "win32/win32.error.hpp"

namespace weft {
namespace {

struct Shared {
  TaskQueue main;
  std::optional<loopback::Server> server;
  // A browser stands in for each window of the configuration and for its web view.
  std::vector<std::unique_ptr<win32ui::ConfiguredWindowAccess>> windows;
  std::vector<std::unique_ptr<FillingWebview>> webviews;
  std::unique_ptr<BuiltinHost> builtins;
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<OriginService> service;
};

// A task for the main thread that cannot end it: what fails there fails that task alone (an
// answer it owed is given as a failure when the task is let go).
Task guarded(Task task) {
  return [task = std::move(task)] {
    try {
      task();
    } catch (...) {
    }
  };
}

}  // namespace

Result<int> run_loopback(App& app, const AssetProvider& assets, const LoopbackOptions& options) {
  WSADATA wsa;
  if (const int rc = ::WSAStartup(MAKEWORD(2, 2), &wsa); rc != 0) {
    return Error{"Winsock could not be started: " + win32::os_error_text(static_cast<DWORD>(rc))};
  }
  auto listening = loopback::Server::listen(options.port);
  if (!listening) return Error{listening.error()};
  const std::string origin = "http://127.0.0.1:" + std::to_string(listening.value().port());

  auto key = InvokeKey::generate();
  if (!key) return Error{key.error()};
  auto shared = std::make_shared<Shared>();
  shared->server.emplace(std::move(listening).value());
  BuiltinEnvironment services = windows_builtin_services(app.handle());
  services.default_window_icon = app.handle().context().default_window_icon;
  shared->builtins = std::make_unique<BuiltinHost>(
      std::move(services),
      [server = &*shared->server](const std::string& webview, const std::string& json) {
        server->publish(webview, json);
      });
  for (const auto& config : app.handle().config().windows) {
    if (!config.create) continue;
    auto& window = shared->windows.emplace_back(
        std::make_unique<win32ui::ConfiguredWindowAccess>(config));
    auto& webview = shared->webviews.emplace_back(std::make_unique<FillingWebview>(
        config.label, *window, []() -> Result<void> {
          return Error{"the browser's own developer tools serve this web view"};
        }));
    shared->builtins->add_window(*window);
    shared->builtins->add_webview(*webview);
  }
  shared->bridge = std::make_unique<Bridge>(std::move(key).value(), origin,
                                            shared->builtins->route([&app](Invoke& call) {
                                              app.handle_invoke(call);
                                              return true;
                                            }),
                                            &app.handle());
  shared->bridge->set_permission_check(builtin_permission_check(app.handle().context().permissions));
  OriginServiceParts parts;
  parts.serve_asset = [&assets, origin](std::string_view target) {
    AssetResponse r = serve_asset(assets, target, origin);
    return OriginResponse{r.status, std::move(r.headers), std::string(r.body.begin(), r.body.end())};
  };
  parts.run_on_worker = [workers = std::make_shared<WorkerPool>()](Task task) {
    workers->run(std::move(task));
  };
  parts.post_to_main = [weak = std::weak_ptr<Shared>(shared)](Task task) {
    if (auto s = weak.lock()) s->main.post(guarded(std::move(task)));
  };
  parts.document_script = bridge_init_script(origin, shared->bridge->key());
  shared->service = std::make_unique<OriginService>(*shared->bridge, std::move(parts));

  // Each whole request goes to the main thread, where requests run one at a time in the order
  // they came; the answer goes back to the server's thread.
  loopback::Server::Handlers handlers;
  handlers.request = [shared](HttpRequest req, loopback::Answer answer) {
    OriginRequest request{std::move(req.method),
                          std::move(req.target),
                          std::move(req.headers),
                          std::move(req.body),
                          "main",
                          "main"};
    shared->main.post(guarded([shared, answer, request = std::move(request)]() mutable {
      shared->service->handle(std::move(request),
                              [answer](OriginResponse response) { answer(std::move(response)); });
    }));
  };
  handlers.event_stream = [shared](std::string_view target) {
    return classify_event_stream_request(target, shared->bridge->key());
  };
  if (auto started = shared->server->start(std::move(handlers)); !started) {
    return Error{started.error()};
  }

  if (options.until_stdin_closes) {
    try {
      std::thread([shared] {
        char buf[256];
        HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
        DWORD n = 0;
        while (::ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
        }
        shared->main.stop(0);
      }).detach();
    } catch (const std::exception& e) {
      return Error{std::string("the standard input could not be watched: ") + e.what()};
    }
  }

  std::fprintf(options.announce, "%s listening on %s/\n", options.announce_prefix.c_str(),
               origin.c_str());
  std::fflush(options.announce);
  return shared->main.run();
}

}  // namespace weft

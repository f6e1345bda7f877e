// The loopback host over Winsock.

#include "weft/win32.loopback.hpp"

#include <winsock2.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "event_stream.hpp"
#include "host_core.hpp"
#include "http1.hpp"
#include "task_queue.hpp"
#include "weft/app.hpp"
#include "win32.builtin_services.hpp"
#include "win32.loopback_server.hpp"
#include "win32.window_access.hpp"
#include "win32/win32.error.hpp"
#include "workers.hpp"

namespace weft {
namespace {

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

struct Shared final : HostPlatform {
  TaskQueue main;
  std::optional<loopback::Server> server;
  // A browser stands in for each window of the configuration and for its web view.
  std::vector<std::unique_ptr<win32ui::ConfiguredWindowAccess>> windows;
  std::vector<std::unique_ptr<FillingWebview>> webviews;
  std::unique_ptr<HostCore> core;
  WorkerPool workers;

  // Events go out on the web view's event stream.
  void deliver_event(const std::string& webview, const std::string& json) override {
    server->publish(webview, json);
  }
  void post_to_main(Task task) override { main.post(guarded(std::move(task))); }
  void run_on_worker(Task task) override { workers.run(std::move(task)); }
};

}  // namespace

Result<int> run_loopback(App& app, const AssetProvider& assets, const LoopbackOptions& options) {
  WSADATA wsa;
  if (const int rc = ::WSAStartup(MAKEWORD(2, 2), &wsa); rc != 0) {
    return Error{"Winsock could not be started: " + win32::os_error_text(static_cast<DWORD>(rc))};
  }
  auto listening = loopback::Server::listen(options.port);
  if (!listening) return Error{listening.error()};

  auto shared = std::make_shared<Shared>();
  HostCore::Options core_options;
  core_options.origin = "http://127.0.0.1:" + std::to_string(listening.value().port());
  // The browser is a page like any other: the invoke function is written into its documents.
  core_options.script_in_documents = true;
  shared->server.emplace(std::move(listening).value());
  auto core = HostCore::make(app, assets, windows_builtin_services(app.handle()), *shared,
                             std::move(core_options));
  if (!core) return Error{core.error()};
  shared->core = std::move(core).value();
  const std::string& origin = shared->core->origin();
  for (const auto& config : app.handle().config().windows) {
    if (!config.create) continue;
    auto& window =
        shared->windows.emplace_back(std::make_unique<win32ui::ConfiguredWindowAccess>(config));
    auto& webview = shared->webviews.emplace_back(
        std::make_unique<FillingWebview>(config.label, *window, []() -> Result<void> {
          return Error{"the browser's own developer tools serve this web view"};
        }));
    shared->core->add_window(*window);
    shared->core->add_webview(*webview);
  }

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
      shared->core->handle(std::move(request),
                           [answer](OriginResponse response) { answer(std::move(response)); });
    }));
  };
  handlers.event_stream = [shared](std::string_view target) {
    return classify_event_stream_request(target, shared->core->key());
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

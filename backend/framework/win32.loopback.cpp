// The loopback host over Winsock.

#include "weft/win32.loopback.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <future>
#include <memory>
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
#include "win32/win32.error.hpp"

namespace weft {
namespace {

class Socket {
 public:
  Socket() = default;
  explicit Socket(SOCKET s) : s_(s) {}
  Socket(Socket&& o) noexcept : s_(std::exchange(o.s_, INVALID_SOCKET)) {}
  Socket& operator=(Socket&& o) noexcept {
    if (this != &o) {
      reset();
      s_ = std::exchange(o.s_, INVALID_SOCKET);
    }
    return *this;
  }
  ~Socket() { reset(); }
  SOCKET get() const noexcept { return s_; }
  explicit operator bool() const noexcept { return s_ != INVALID_SOCKET; }
  void reset() noexcept {
    if (s_ != INVALID_SOCKET) ::closesocket(std::exchange(s_, INVALID_SOCKET));
  }

 private:
  SOCKET s_ = INVALID_SOCKET;
};

std::string wsa_error(const char* what) {
  return std::string(what) + ": " + win32::os_error_text(static_cast<DWORD>(::WSAGetLastError()));
}

bool send_all(SOCKET s, std::string_view data) {
  while (!data.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20));
    const int n = ::send(s, data.data(), chunk, 0);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct Shared {
  TaskQueue main;
  EventStreams streams;
  // A browser stands in for each window of the configuration and for its web view.
  std::vector<std::unique_ptr<win32ui::ConfiguredWindowAccess>> windows;
  std::vector<std::unique_ptr<FillingWebview>> webviews;
  std::unique_ptr<BuiltinHost> builtins;
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<OriginService> service;
};

// How often an idle event stream is written to, which also finds closed ones.
constexpr std::chrono::seconds kEventStreamKeepAliveEvery{15};

// Keeps an accepted event stream open on this connection's thread until it fails or closes.
void serve_event_stream(SOCKET socket, Shared& shared) {
  const auto stream = shared.streams.open("main");
  bool open = send_all(socket, event_stream_head());
  while (open) {
    auto frames = stream->take(kEventStreamKeepAliveEvery);
    if (!frames) break;
    if (frames->empty()) {
      open = send_all(socket, kEventStreamKeepAlive);
      continue;
    }
    for (const auto& frame : *frames) {
      if (!(open = send_all(socket, frame))) break;
    }
  }
  shared.streams.close(stream);
}

// One connection: requests are read, handed to the main thread one at a time, and answered in
// order.
void serve_connection(Socket socket, std::shared_ptr<Shared> shared) {
  std::string buffer;
  HttpRequestReader reader;
  char chunk[16384];
  for (;;) {
    HttpParse parsed = reader.take(buffer);
    if (parsed.state == HttpParse::State::bad) {
      send_all(socket.get(), write_http_response(parsed.status, {}, {}, false));
      return;
    }
    if (parsed.state == HttpParse::State::incomplete) {
      const int n = ::recv(socket.get(), chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    HttpRequest& req = parsed.request;
    const bool keep_alive = req.keep_alive;
    const bool head = req.method == "HEAD";
    if (req.method == "GET") {
      const auto stream = classify_event_stream_request(req.target, shared->bridge->key());
      if (stream == EventStreamRequest::accepted) return serve_event_stream(socket.get(), *shared);
      if (stream == EventStreamRequest::refused) {
        send_all(socket.get(), write_http_response(403, {{"Cache-Control", "no-store"}}, {}, false));
        return;
      }
    }
    OriginRequest request{std::move(req.method), std::move(req.target), std::move(req.headers),
                          std::move(req.body), "main", "main"};
    auto answer = std::make_shared<std::promise<OriginResponse>>();
    auto done = answer->get_future();
    shared->main.post([shared, answer, request = std::move(request)]() mutable {
      shared->service->handle(std::move(request), [answer](OriginResponse response) {
        answer->set_value(std::move(response));
      });
    });
    const OriginResponse response = done.get();
    if (!send_all(socket.get(),
                  write_http_response(response.status, response.headers, response.body,
                                      keep_alive, head)) ||
        !keep_alive) {
      return;
    }
  }
}

}  // namespace

Result<int> run_loopback(App& app, const AssetProvider& assets, const LoopbackOptions& options) {
  WSADATA wsa;
  if (const int rc = ::WSAStartup(MAKEWORD(2, 2), &wsa); rc != 0) {
    return Error{"Winsock could not be started: " + win32::os_error_text(static_cast<DWORD>(rc))};
  }
  Socket listener(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!listener) return Error{wsa_error("the listening socket could not be made")};
  // No other program may take over the port while it is ours.
  BOOL exclusive = TRUE;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(options.port);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return Error{wsa_error(("127.0.0.1:" + std::to_string(options.port) + " could not be bound").c_str())};
  }
  if (::listen(listener.get(), SOMAXCONN) != 0) return Error{wsa_error("listen failed")};
  int len = sizeof addr;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  const unsigned port = ntohs(addr.sin_port);
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);

  auto key = InvokeKey::generate();
  if (!key) return Error{key.error()};
  auto shared = std::make_shared<Shared>();
  BuiltinEnvironment services = windows_builtin_services(app.handle());
  services.default_window_icon = app.handle().context().default_window_icon;
  shared->builtins = std::make_unique<BuiltinHost>(
      std::move(services), [streams = &shared->streams](const std::string& webview,
                                                        const std::string& json) {
        streams->publish(webview, json);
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
    if (auto s = weak.lock()) s->main.post(std::move(task));
  };
  parts.document_script = bridge_init_script(origin, shared->bridge->key());
  shared->service = std::make_unique<OriginService>(*shared->bridge, std::move(parts));

  std::thread([listener = std::move(listener), shared]() mutable {
    for (;;) {
      Socket client(::accept(listener.get(), nullptr, nullptr));
      if (!client) {
        ::Sleep(10);  // e.g. out of resources for a moment
        continue;
      }
      std::thread(serve_connection, std::move(client), shared).detach();
    }
  }).detach();

  if (options.until_stdin_closes) {
    std::thread([shared] {
      char buf[256];
      HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
      DWORD n = 0;
      while (::ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
      }
      shared->main.stop(0);
    }).detach();
  }

  std::fprintf(options.announce, "%s listening on %s/\n", options.announce_prefix.c_str(),
               origin.c_str());
  std::fflush(options.announce);
  return shared->main.run();
}

}  // namespace weft

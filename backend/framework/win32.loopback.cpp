// The loopback host over Winsock.

#include "weft/win32.loopback.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <future>
#include <memory>
#include <thread>

#include "weft/app.hpp"
#include "weft/bridge_script.hpp"
#include "weft/builtins.hpp"
#include "weft/http1.hpp"
#include "weft/task_queue.hpp"
#include "weft/win32.builtin_host.hpp"
#include "weft/workers.hpp"
#include "win32/win32.error.hpp"
#include "win32/win32.handle.hpp"

namespace weft {
namespace {

struct SocketTraits {
  using pointer = SOCKET;
  static pointer invalid() noexcept { return INVALID_SOCKET; }
  static void close(pointer s) noexcept { ::closesocket(s); }
};
using Socket = win32::BasicHandle<SocketTraits>;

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
  std::unique_ptr<win32ui::HostBuiltins> builtins;
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<OriginService> service;
};

// One connection: requests are read, handed to the main thread one at a time, and answered in
// order.
void serve_connection(Socket socket, std::shared_ptr<Shared> shared) {
  std::string buffer;
  char chunk[16384];
  for (;;) {
    HttpParse parsed = take_http_request(buffer);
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
    OriginRequest request{std::move(req.method),
                          std::move(req.target),
                          std::move(req.headers),
                          std::move(req.body),
                          "main",
                          "main"};
    auto answer = std::make_shared<std::promise<OriginResponse>>();
    auto done = answer->get_future();
    shared->main.post([shared, answer, request = std::move(request)]() mutable {
      shared->service->handle(std::move(request), [answer](OriginResponse response) {
        answer->set_value(std::move(response));
      });
    });
    const OriginResponse response = done.get();
    if (!send_all(socket.get(), write_http_response(response.status, response.headers,
                                                    response.body, keep_alive, head)) ||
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
    return Error{
        wsa_error(("127.0.0.1:" + std::to_string(options.port) + " could not be bound").c_str())};
  }
  if (::listen(listener.get(), SOMAXCONN) != 0) return Error{wsa_error("listen failed")};
  int len = sizeof addr;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  const unsigned port = ntohs(addr.sin_port);
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);

  auto key = InvokeKey::generate();
  if (!key) return Error{key.error()};
  auto shared = std::make_shared<Shared>();
  // No window here: the built-in commands see none, and there is no way to push events.
  shared->builtins = std::make_unique<win32ui::HostBuiltins>(app, nullptr);
  CommandHandler app_commands = [&app](Invoke& call) {
    app.handle_invoke(call);
    return true;
  };
  shared->bridge = std::make_unique<Bridge>(
      std::move(key).value(), origin,
      route_builtins(std::move(app_commands),
                     [builtins = shared->builtins.get()](const Invoke& call) {
                       return builtins->environment(call);
                     }),
      &app.handle());
  shared->bridge->set_permission_check(
      builtin_permission_check(app.handle().context().permissions));
  OriginServiceParts parts;
  parts.serve_asset = [&assets, origin](std::string_view target) {
    AssetResponse r = serve_asset(assets, target, origin);
    return OriginResponse{r.status, std::move(r.headers),
                          std::string(r.body.begin(), r.body.end())};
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

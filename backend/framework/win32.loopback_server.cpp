// The loopback host's HTTP server over Winsock: one thread, non-blocking sockets, WSAPoll.

#include "win32.loopback_server.hpp"

#include <winsock2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win32/win32.error.hpp"
#include "win32/win32.handle.hpp"
#include "win32/win32.socket.hpp"

namespace weft::loopback {
namespace {

using Clock = std::chrono::steady_clock;

using win32::UniqueSocket;

std::string wsa_error(std::string_view what) {
  return std::string(what) + ": " + win32::os_error_text(static_cast<DWORD>(::WSAGetLastError()));
}

// Child processes are started with handle inheritance on (their standard handles): a socket
// they inherited would keep the port open, or a connection unended, for as long as they run.
// Accepted sockets need this too: under Wine they are inheritable whatever the listening socket
// was made with. (A child started between an accept and this call would still get that one.)
void keep_from_children(SOCKET s) noexcept {
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

bool make_non_blocking(SOCKET s) noexcept {
  u_long on = 1;
  return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

// A socket no child process inherits, made so from the start (and once more for a system that
// does not know the flag).
UniqueSocket open_socket(int type, int protocol) noexcept {
  UniqueSocket s(::WSASocketW(AF_INET, type, protocol, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
  if (s) keep_from_children(s.get());
  return s;
}

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// Wakes the server's thread out of WSAPoll: a datagram to a socket of its own. At most one is
// on its way at a time.
class Waker {
 public:
  Result<void> open() {
    socket_ = open_socket(SOCK_DGRAM, IPPROTO_UDP);
    if (!socket_) return Error{wsa_error("the wake-up socket could not be made")};
    address_ = loopback_address(0);
    int len = sizeof address_;
    if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0 ||
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address_), &len) != 0 ||
        !make_non_blocking(socket_.get())) {
      return Error{wsa_error("the wake-up socket could not be bound")};
    }
    return {};
  }
  SOCKET socket() const noexcept { return socket_.get(); }

  void wake() noexcept {
    if (pending_.exchange(true)) return;
    const char byte = 0;
    if (::sendto(socket_.get(), &byte, 1, 0, reinterpret_cast<const sockaddr*>(&address_),
                 sizeof address_) != 1) {
      pending_ = false;
    }
  }
  // On the server's thread, once woken, before it looks at what it was woken for. The flag goes
  // down only once every datagram has been read, or a datagram read here could leave it up
  // with none on its way, and later wake-ups would send none. A wake-up that finds the flag
  // still up sends nothing: what it was for was done before and is seen after this.
  void drain() noexcept {
    char bytes[16];
    while (::recv(socket_.get(), bytes, sizeof bytes, 0) > 0) {
    }
    pending_ = false;
  }

 private:
  UniqueSocket socket_;
  sockaddr_in address_{};
  std::atomic<bool> pending_{false};
};

// One request's answer, between the thread that gives it and the server's.
struct Exchange {
  std::mutex mutex;
  bool ready = false;
  bool failed = false;
  std::string wire;
};

struct Connection {
  enum class Phase {
    reading,    // a request is awaited or under way
    answering,  // a whole request is with its handler
    writing,    // its answer goes out
    streaming,  // the event stream
    lingering,  // the last answer is out; the rest of the input is dropped
  };
  UniqueSocket socket;
  Phase phase = Phase::reading;
  bool closed = false;
  bool input_ended = false;  // the peer will send no more; what it sent is still answered
  std::string in;
  HttpRequestReader reader;
  bool request_started = false;  // a byte of the current request has come
  Clock::time_point since;       // the phase began, or the current request's first byte came
  Clock::time_point progress;    // the last byte read or written
  std::string out;
  std::size_t sent = 0;
  bool close_after = false;  // the answer ends the connection
  std::shared_ptr<Exchange> exchange;
  std::shared_ptr<EventStreams::Stream> stream;
};

}  // namespace

struct AnswerState {
  std::shared_ptr<Exchange> exchange;
  std::shared_ptr<Waker> waker;
  bool keep_alive = true;
  bool head_request = false;

  void give(std::string wire, bool failed) noexcept {
    {
      std::lock_guard lock(exchange->mutex);
      if (exchange->ready) return;
      exchange->ready = true;
      exchange->failed = failed;
      exchange->wire = std::move(wire);
    }
    waker->wake();
  }
  ~AnswerState() { give({}, true); }
};

void Answer::operator()(OriginResponse response) const {
  try {
    state_->give(write_http_response(response.status, response.headers, response.body,
                                     state_->keep_alive, state_->head_request),
                 false);
  } catch (...) {
    state_->give({}, true);
  }
}

struct ServerState {
  UniqueSocket listener;
  std::uint16_t port = 0;
  std::shared_ptr<Waker> waker = std::make_shared<Waker>();
  EventStreams streams;
  Server::Handlers handlers;
  std::string failure_answer;  // for a handler that failed

  std::vector<std::unique_ptr<Connection>> connections;
  std::vector<WSAPOLLFD> fds;
  std::vector<Connection*> polled;  // the connection of fds[i + 2]
  Clock::time_point accept_again;   // accepting pauses after the system refused a connection
  std::array<char, 64 * 1024> scratch;

  void run() noexcept {
    for (;;) {
      try {
        turn();
      } catch (...) {
        // Out of memory for the poll list, most likely: wait a moment and go on.
        ::Sleep(10);
      }
    }
  }

  void turn() {
    Clock::time_point now = Clock::now();
    // fds[0] the listener, fds[1] the wake-up socket, then the connections that wait for
    // something. A paused listener is left out: the poll begins at fds[1].
    fds.clear();
    polled.clear();
    const bool accepting = now >= accept_again;
    fds.push_back({listener.get(), POLLIN, 0});
    fds.push_back({waker->socket(), POLLIN, 0});
    Clock::time_point wake_at = accepting ? Clock::time_point::max() : accept_again;
    for (const auto& c : connections) {
      wake_at = std::min(wake_at, deadline(*c));
      const SHORT events = wanted(*c);
      if (events == 0) continue;
      fds.push_back({c->socket.get(), events, 0});
      polled.push_back(c.get());
    }
    int timeout = -1;
    if (wake_at != Clock::time_point::max()) {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake_at - now).count();
      timeout = static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
    }
    const std::size_t skip = accepting ? 0 : 1;
    if (::WSAPoll(fds.data() + skip, static_cast<ULONG>(fds.size() - skip), timeout) ==
        SOCKET_ERROR) {
      ::Sleep(10);
      return;
    }
    now = Clock::now();

    if (fds[1].revents != 0) {
      // Answers given, or events queued: every connection that waits for one moves on.
      waker->drain();
      for (const auto& c : connections) guarded(*c, [&] { advance(*c, now); });
    }
    if (accepting && fds[0].revents != 0) accept_some(now);
    for (std::size_t i = 0; i < polled.size(); ++i) {
      const SHORT revents = fds[i + 2].revents;
      if (revents == 0) continue;
      Connection& c = *polled[i];
      guarded(c, [&] { on_ready(c, revents, now); });
    }
    for (const auto& c : connections) {
      if (now >= deadline(*c)) guarded(*c, [&] { expire(*c, now); });
    }
    std::erase_if(connections, [&](const std::unique_ptr<Connection>& c) {
      if (!c->closed) return false;
      if (c->stream) streams.close(c->stream);
      return true;
    });
  }

  // A failure while serving one connection ends that connection only.
  template <class F>
  void guarded(Connection& c, F&& f) noexcept {
    if (c.closed) return;
    try {
      f();
    } catch (...) {
      c.closed = true;
    }
  }

  static SHORT wanted(const Connection& c) {
    switch (c.phase) {
      case Connection::Phase::reading:
        return c.input_ended ? 0 : POLLIN;
      case Connection::Phase::lingering:
        return POLLIN;
      case Connection::Phase::writing:
        return POLLOUT;
      case Connection::Phase::streaming:
        // Reading finds a stream its browser has closed.
        return c.out.empty() ? POLLIN : POLLOUT;
      case Connection::Phase::answering:
        break;
    }
    return 0;
  }

  static Clock::time_point deadline(const Connection& c) {
    switch (c.phase) {
      case Connection::Phase::reading:
        if (!c.request_started) return c.since + kIdleTimeout;
        if (!c.reader.in_body()) return c.since + kHeadTimeout;
        return c.progress + kBodyStallTimeout;
      case Connection::Phase::writing:
        return c.progress + kIdleTimeout;
      case Connection::Phase::streaming:
        return c.out.empty() ? c.progress + kEventStreamKeepAliveEvery : c.progress + kIdleTimeout;
      case Connection::Phase::lingering:
        return c.since + kLingerTimeout;
      case Connection::Phase::answering:
        break;
    }
    return Clock::time_point::max();
  }

  void accept_some(Clock::time_point now) {
    for (int i = 0; i < 64; ++i) {
      UniqueSocket s(::accept(listener.get(), nullptr, nullptr));
      if (!s) {
        const int error = ::WSAGetLastError();
        if (error != WSAEWOULDBLOCK && error != WSAECONNRESET) {
          // Out of sockets or memory: the waiting connections stay queued until some close.
          accept_again = now + std::chrono::milliseconds(100);
        }
        return;
      }
      keep_from_children(s.get());
      if (!make_non_blocking(s.get())) continue;
      auto c = std::make_unique<Connection>();
      c->socket = std::move(s);
      c->since = c->progress = now;
      connections.push_back(std::move(c));
    }
  }

  void on_ready(Connection& c, SHORT revents, Clock::time_point now) {
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
      if (c.phase == Connection::Phase::reading || c.phase == Connection::Phase::lingering ||
          (c.phase == Connection::Phase::streaming && c.out.empty())) {
        receive(c, now);
        if (c.closed) return;
      }
    }
    advance(c, now);
  }

  // Takes what has come (up to a few buffers' worth, to be fair to the others).
  void receive(Connection& c, Clock::time_point now) {
    for (int i = 0; i < 4; ++i) {
      const int n = ::recv(c.socket.get(), scratch.data(), static_cast<int>(scratch.size()), 0);
      if (n == 0 && c.phase == Connection::Phase::reading) {
        c.input_ended = true;  // a whole request before the end is still answered
        return;
      }
      if (n == 0 || (n < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK)) {
        c.closed = true;  // the peer is gone, or has nothing more to say
        return;
      }
      if (n < 0) return;
      c.progress = now;
      if (c.phase != Connection::Phase::reading) continue;  // dropped
      if (!c.request_started) {
        c.request_started = true;
        c.since = now;
      }
      c.in.append(scratch.data(), static_cast<std::size_t>(n));
      if (n < static_cast<int>(scratch.size())) return;
    }
  }

  // Moves the connection on as far as it can go without waiting.
  void advance(Connection& c, Clock::time_point now) {
    for (;;) {
      switch (c.phase) {
        case Connection::Phase::reading: {
          HttpParse parsed = c.reader.take(c.in);
          if (parsed.state == HttpParse::State::incomplete) {
            if (c.input_ended) c.closed = true;
            return;
          }
          if (parsed.state == HttpParse::State::bad) {
            answer(c, write_http_response(parsed.status, {}, {}, false), true, now);
            break;
          }
          dispatch(c, std::move(parsed.request), now);
          break;
        }
        case Connection::Phase::answering: {
          {
            std::lock_guard lock(c.exchange->mutex);
            if (!c.exchange->ready) return;
            if (c.exchange->failed) {
              c.out = failure_answer;
              c.close_after = true;
            } else {
              c.out = std::move(c.exchange->wire);
            }
          }
          c.exchange.reset();
          c.sent = 0;
          c.phase = Connection::Phase::writing;
          c.progress = now;
          break;
        }
        case Connection::Phase::writing:
          if (!flush(c, now)) return;
          if (c.close_after) {
            linger(c, now);
            return;
          }
          c.phase = Connection::Phase::reading;
          c.since = c.progress = now;
          c.request_started = !c.in.empty();  // the next request came with this one
          break;
        case Connection::Phase::streaming:
          for (;;) {
            if (c.out.empty()) {
              auto frames = c.stream->take(std::chrono::milliseconds(0));
              if (!frames) {  // it fell too far behind
                c.closed = true;
                return;
              }
              for (auto& frame : *frames) c.out += frame;
              if (c.out.empty()) return;
              c.progress = now;  // the stall time-out runs from here
            }
            if (!flush(c, now)) return;
          }
        case Connection::Phase::lingering:
          return;
      }
      if (c.closed) return;
    }
  }

  void dispatch(Connection& c, HttpRequest request, Clock::time_point now) {
    if (request.method == "GET") {
      const auto stream = handlers.event_stream(request.target);
      if (stream == EventStreamRequest::accepted) {
        c.stream = streams.open("main");
        c.out = event_stream_head();
        c.sent = 0;
        c.phase = Connection::Phase::streaming;
        c.progress = now;
        return;
      }
      if (stream == EventStreamRequest::refused) {
        answer(c, write_http_response(403, {{"Cache-Control", "no-store"}}, {}, false), true, now);
        return;
      }
    }
    auto state = std::make_shared<AnswerState>();
    state->exchange = std::make_shared<Exchange>();
    state->waker = waker;
    state->keep_alive = request.keep_alive;
    state->head_request = request.method == "HEAD";
    c.close_after = !request.keep_alive;
    c.exchange = state->exchange;
    c.phase = Connection::Phase::answering;
    handlers.request(std::move(request), Answer(std::move(state)));
  }

  void answer(Connection& c, std::string wire, bool close_after, Clock::time_point now) {
    c.out = std::move(wire);
    c.sent = 0;
    c.close_after = close_after;
    c.phase = Connection::Phase::writing;
    c.progress = now;
  }

  // Writes what the socket takes of the pending output; true once all of it is out.
  static bool flush(Connection& c, Clock::time_point now) {
    while (c.sent < c.out.size()) {
      const int chunk = static_cast<int>(std::min<std::size_t>(c.out.size() - c.sent, 1 << 20));
      const int n = ::send(c.socket.get(), c.out.data() + c.sent, chunk, 0);
      if (n > 0) {
        c.sent += static_cast<std::size_t>(n);
        c.progress = now;
        continue;
      }
      if (n < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK) c.closed = true;
      return false;
    }
    c.out.clear();
    c.sent = 0;
    return true;
  }

  static void linger(Connection& c, Clock::time_point now) {
    ::shutdown(c.socket.get(), SD_SEND);
    c.in.clear();
    c.phase = Connection::Phase::lingering;
    c.since = now;
  }

  void expire(Connection& c, Clock::time_point now) {
    switch (c.phase) {
      case Connection::Phase::reading:
        if (!c.request_started) {
          c.closed = true;
          return;
        }
        // The request will not come whole: say so, then close.
        answer(c, write_http_response(408, {}, {}, false), true, now);
        advance(c, now);
        return;
      case Connection::Phase::streaming:
        if (c.out.empty()) {
          c.out = kEventStreamKeepAlive;
          c.progress = now;
          flush(c, now);
          return;
        }
        c.closed = true;  // its reader has taken nothing for too long
        return;
      default:
        c.closed = true;
        return;
    }
  }
};

Result<Server> Server::listen(std::uint16_t port) {
  auto state = std::make_shared<ServerState>();
  state->listener = open_socket(SOCK_STREAM, IPPROTO_TCP);
  if (!state->listener) return Error{wsa_error("the listening socket could not be made")};
  // No other program may take over the port while it is ours.
  BOOL exclusive = TRUE;
  ::setsockopt(state->listener.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in addr = loopback_address(port);
  if (::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return Error{wsa_error("127.0.0.1:" + std::to_string(port) + " could not be bound")};
  }
  if (::listen(state->listener.get(), SOMAXCONN) != 0) return Error{wsa_error("listen failed")};
  if (!make_non_blocking(state->listener.get())) {
    return Error{wsa_error("the listening socket could not be made non-blocking")};
  }
  int len = sizeof addr;
  ::getsockname(state->listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  state->port = ntohs(addr.sin_port);
  if (auto opened = state->waker->open(); !opened) return Error{opened.error()};
  state->failure_answer = write_http_response(500, {}, {}, false);
  return Server(std::move(state));
}

std::uint16_t Server::port() const noexcept { return state_->port; }

Result<void> Server::start(Handlers handlers) {
  state_->handlers = std::move(handlers);
  try {
    std::thread([state = state_] { state->run(); }).detach();
  } catch (const std::exception& e) {
    return Error{std::string("the connection thread could not be started: ") + e.what()};
  }
  return {};
}

void Server::publish(std::string_view webview_label, std::string_view json) {
  if (state_->streams.publish(webview_label, json) > 0) state_->waker->wake();
}

}  // namespace weft::loopback

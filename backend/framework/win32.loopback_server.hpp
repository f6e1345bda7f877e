#pragma once
// The loopback host's HTTP server: one thread serves every connection to 127.0.0.1:PORT with
// non-blocking sockets and WSAPoll, so that a connection costs a socket and its buffers, never
// a thread, however many are open or however slowly they send. Whole requests are handed on one
// at a time per connection and answered in order; the event streams are written from the same
// thread. No socket of the server is inherited by a child process.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "event_stream.hpp"
#include "http1.hpp"
#include "origin.hpp"
#include "weft/result.hpp"

namespace weft::loopback {

// A browser on the same machine writes a request head at once: one that has not come whole
// this long after its first byte is stalled or hostile, even on a loaded machine (where Wine
// takes 1-3 s to start a process). It is answered 408 and its connection closed.
inline constexpr std::chrono::seconds kHeadTimeout{5};
// A body that stops: no byte of it for this long (408, then closed).
inline constexpr std::chrono::seconds kBodyStallTimeout{10};
// A connection with no request under way (just accepted, or kept alive after an answer), or
// whose peer takes none of its answer, is closed after this long. Longer than the keep-alive
// time-outs of HTTP clients (4-5 s in Node's), so that a client closes an idle connection
// before the server does; browsers open a new one on loopback at no cost.
inline constexpr std::chrono::seconds kIdleTimeout{15};
// After an answer that ends its connection the rest of the request is read and dropped for up
// to this long before the socket is closed, so that the peer reads the answer rather than a
// reset.
inline constexpr std::chrono::seconds kLingerTimeout{2};
// How often an idle event stream is written to, which also finds closed ones.
inline constexpr std::chrono::seconds kEventStreamKeepAliveEvery{15};

struct ServerState;
struct AnswerState;

// Answers one request: from any thread, once (later calls are ignored). When the last copy
// goes unanswered (the handler failed), the request is answered 500 and its connection closed.
class Answer {
 public:
  void operator()(OriginResponse response) const;

 private:
  friend struct ServerState;
  explicit Answer(std::shared_ptr<AnswerState> state) : state_(std::move(state)) {}
  std::shared_ptr<AnswerState> state_;
};

class Server {
 public:
  struct Handlers {
    // On the server's thread, for each whole request that is not for the event stream.
    std::function<void(HttpRequest request, Answer answer)> request;
    // How a GET request's target relates to the event stream.
    std::function<EventStreamRequest(std::string_view target)> event_stream;
  };

  // Listens on 127.0.0.1:`port` (0: a free port). Needs Winsock started.
  static Result<Server> listen(std::uint16_t port);

  std::uint16_t port() const noexcept;
  // Starts the server's thread; it runs until the process ends.
  Result<void> start(Handlers handlers);
  // Queues an event for the open streams of a web view; any thread.
  void publish(std::string_view webview_label, std::string_view json);

 private:
  explicit Server(std::shared_ptr<ServerState> state) : state_(std::move(state)) {}
  std::shared_ptr<ServerState> state_;
};

}  // namespace weft::loopback

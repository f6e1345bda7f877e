#pragma once
// Delivery of events to pages in a host without a message channel (the loopback host): each
// document opens a server-sent-events stream, GET /__weft/events?key=KEY, which the host keeps
// open and writes from its connection thread. The main thread only queues messages; a stream
// that stops reading never holds it up.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge.hpp"

namespace weft {

inline constexpr std::string_view kEventStreamPath = "/__weft/events";

// How a request target relates to the event stream.
enum class EventStreamRequest {
  other,     // not the event stream's path
  refused,   // the stream's path without the process's key
  accepted,  // the stream's path with the key
};
EventStreamRequest classify_event_stream_request(std::string_view target, const InvokeKey& key);

// The head of the stream's answer, and one event on it ("data: JSON" and a blank line).
std::string event_stream_head();
std::string event_stream_frame(std::string_view json);
// A comment line that keeps the connection alive and finds closed ones.
inline constexpr std::string_view kEventStreamKeepAlive = ":\n\n";

class EventStreams {
 public:
  class Stream {
   public:
    explicit Stream(std::string webview_label) : label_(std::move(webview_label)) {}
    const std::string& label() const noexcept { return label_; }
    // The queued frames, waiting up to `timeout` for one; empty on time-out. None once closed.
    std::optional<std::vector<std::string>> take(std::chrono::milliseconds timeout);
    void push(std::string frame);
    void close();

   private:
    std::string label_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> frames_;
    std::size_t queued_bytes_ = 0;
    bool closed_ = false;
  };

  // The most a stream may have queued; beyond it the stream is closed (its reader is gone or
  // far behind) rather than let memory grow.
  static constexpr std::size_t kMaxQueuedBytes = 8u << 20;

  std::shared_ptr<Stream> open(std::string webview_label);
  void close(const std::shared_ptr<Stream>& stream);
  // Queues the message for every open stream of the web view; the number of streams.
  std::size_t publish(std::string_view webview_label, std::string_view json);
  // Closes every stream (the host is ending).
  void close_all();

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Stream>> streams_;
};

}  // namespace weft

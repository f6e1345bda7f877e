// The loopback host's event streams.

#include "event_stream.hpp"

#include <algorithm>

namespace weft {

EventStreamRequest classify_event_stream_request(std::string_view target, const InvokeKey& key) {
  const auto query_at = target.find('?');
  // npos is the largest size, so min picks whichever of '?' and '#' comes first, or takes the
  // whole target when neither appears.
  const std::string_view path = target.substr(0, std::min(query_at, target.find('#')));
  if (path != kEventStreamPath) return EventStreamRequest::other;
  // The stream's path with no query is refused, not treated as some other path.
  if (query_at == std::string_view::npos) return EventStreamRequest::refused;
  std::string_view query = target.substr(query_at + 1);
  query = query.substr(0, query.find('#'));
  // The key is 64 hexadecimal digits: it needs no percent-decoding.
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Pairs are split on '&', and the first "key=" pair whose value matches is accepted, so
    // "a=1&key=K" works as well as "key=K".
    if (pair.substr(0, 4) == "key=" && key.matches(pair.substr(4))) {
      return EventStreamRequest::accepted;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return EventStreamRequest::refused;
}

std::string event_stream_head() {
  return "HTTP/1.1 200 OK\r\n"
         "Content-Type: text/event-stream\r\n"
         "Cache-Control: no-store\r\n"
         "Connection: close\r\n"
         "\r\n";
}

std::string event_stream_frame(std::string_view json) {
  // A compact JSON text holds no line break; any that slipped in would end the field.
  std::string out = "data: ";
  // Example: a JSON text with a line feed between a and b becomes two data lines, "data: a" and
  // "data: b", inside one event.
  for (char c : json) {
    if (c == '\n' || c == '\r') {
      out += "\ndata: ";
    } else {
      out.push_back(c);
    }
  }
  out += "\n\n";
  return out;
}

std::optional<std::vector<std::string>> EventStreams::Stream::take(
    std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Returns as soon as a frame is queued or the stream closes. On time-out the vector is empty,
  // and once the stream is closed no queued frames are returned.
  ready_.wait_for(lock, timeout, [&] { return closed_ || !frames_.empty(); });
  if (closed_) return std::nullopt;
  std::vector<std::string> out(std::make_move_iterator(frames_.begin()),
                               std::make_move_iterator(frames_.end()));
  frames_.clear();
  queued_bytes_ = 0;
  return out;
}

void EventStreams::Stream::push(std::string frame) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queued_bytes_ += frame.size();
    // The frame that crosses the limit is dropped along with the queue, and the stream closes, so
    // the reader's next take gets nothing.
    if (queued_bytes_ > kMaxQueuedBytes) {
      closed_ = true;
      frames_.clear();
    } else {
      frames_.push_back(std::move(frame));
    }
  }
  // Waiters are woken after the lock is released, so they do not wake only to block on it.
  ready_.notify_all();
}

void EventStreams::Stream::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

std::shared_ptr<EventStreams::Stream> EventStreams::open(std::string webview_label) {
  auto stream = std::make_shared<Stream>(std::move(webview_label));
  std::lock_guard lock(mutex_);
  streams_.push_back(stream);
  return stream;
}

void EventStreams::close(const std::shared_ptr<Stream>& stream) {
  // The stream is closed before it is removed, so a reader blocked in take wakes at once.
  stream->close();
  std::lock_guard lock(mutex_);
  std::erase(streams_, stream);
}

std::size_t EventStreams::publish(std::string_view webview_label, std::string_view json) {
  const std::string frame = event_stream_frame(json);
  std::size_t n = 0;
  std::lock_guard lock(mutex_);
  for (const auto& s : streams_) {
    // Every listed stream of that label receives its own copy of the one frame and adds one to the
    // count.
    if (s->label() != webview_label) continue;
    s->push(frame);
    ++n;
  }
  return n;
}

void EventStreams::close_all() {
  std::lock_guard lock(mutex_);
  // Closing each stream wakes its reader. Clearing the list drops only this shared pointer;
  // readers that still hold the stream keep it alive.
  for (const auto& s : streams_) s->close();
  streams_.clear();
}

}  // namespace weft

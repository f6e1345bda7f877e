/*
 * Checks the server-sent-event side of the host. classify_event_stream_request decides from a
 * request target and the invoke key whether a stream is opened, refused or not its concern.
 * event_stream_frame and event_stream_head give the bytes written. EventStreams fans each
 * published message out to every stream opened under the same webview name. A stream's take
 * returns the queued frames, and returns nothing once the stream is closed by close, by close_all
 * or by falling too far behind.
 */
#include "event_stream.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using weft::EventStreamRequest;

// Builds the same key on every call from a fixed byte pattern, so the text taken here matches the
// key passed to classify in each case.
weft::InvokeKey key() {
  std::uint8_t bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return weft::InvokeKey::from_bytes(bytes);
}

TEST(EventStream, RequestsNeedThePathAndTheKey) {
  const std::string k = key().text();
  std::string other_key = k;
  // Changes only the last character and keeps the length, so that case is refused for a different
  // key and not for a different size.
  other_key.back() = other_key.back() == '0' ? '1' : '0';
  // Only the exact path counts as this endpoint. There the key may sit anywhere in the query, and
  // a fragment is ignored. A missing, empty, different or longer key, or a parameter that merely
  // ends in "key", is refused. Any other path, even with a trailing slash or a suffix, is other
  // rather than refused.
  const std::pair<std::string, EventStreamRequest> cases[] = {
      {"/__weft/events?key=" + k, EventStreamRequest::accepted},
      {"/__weft/events?x=1&key=" + k + "#f", EventStreamRequest::accepted},
      {"/__weft/events", EventStreamRequest::refused},
      {"/__weft/events?key=", EventStreamRequest::refused},
      {"/__weft/events?key=" + other_key, EventStreamRequest::refused},
      {"/__weft/events?key=" + k + "0", EventStreamRequest::refused},
      {"/__weft/events?xkey=" + k, EventStreamRequest::refused},
      {"/__weft/events/?key=" + k, EventStreamRequest::other},
      {"/__weft/eventsx?key=" + k, EventStreamRequest::other},
      {"/index.html?key=" + k, EventStreamRequest::other},
  };
  for (const auto& [target, expected] : cases) {
    EXPECT_EQ(weft::classify_event_stream_request(target, key()), expected) << target;
  }
}

TEST(EventStream, FramesAndHead) {
  EXPECT_EQ(weft::event_stream_frame(R"({"a":1})"), "data: {\"a\":1}\n\n");
  // The "\r" and the "\n" each end a line, so "b\r\nc" gives b, an empty line and c, each with its
  // own "data: " prefix.
  EXPECT_EQ(weft::event_stream_frame("a\nb\r\nc"), "data: a\ndata: b\ndata: \ndata: c\n\n");
  const std::string head = weft::event_stream_head();
  EXPECT_EQ(head.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_NE(head.find("Content-Type: text/event-stream\r\n"), std::string::npos);
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
}

TEST(EventStream, MessagesReachTheOpenStreamsOfTheirWebView) {
  weft::EventStreams streams;
  auto a1 = streams.open("main");
  auto a2 = streams.open("main");
  auto b = streams.open("other");
  // The count is the number of streams the message was queued on: both "main" streams and not the
  // "other" one.
  EXPECT_EQ(streams.publish("main", R"({"n":1})"), 2u);
  EXPECT_EQ(streams.publish("main", R"({"n":2})"), 2u);
  for (const auto& s : {a1, a2}) {
    const auto got = s->take(0ms);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (std::vector<std::string>{"data: {\"n\":1}\n\n", "data: {\"n\":2}\n\n"}));
  }
  const auto none = b->take(0ms);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  // A reader waiting on another thread wakes for a message, and ends when its stream closes.
  std::promise<void> woke;
  std::thread reader([&] {
    const auto got = b->take(10s);
    EXPECT_TRUE(got.has_value() && got->size() == 1);
    woke.set_value();
    EXPECT_FALSE(b->take(10s).has_value());
  });
  // Gives the reader time to block inside take before the message is published.
  std::this_thread::sleep_for(20ms);
  streams.publish("other", "{}");
  woke.get_future().wait();
  // Closing b ends the reader's second take with no value, and b no longer counts as a receiver
  // for "other".
  streams.close(b);
  reader.join();
  EXPECT_EQ(streams.publish("other", "{}"), 0u);

  streams.close_all();
  EXPECT_FALSE(a1->take(0ms).has_value());
  EXPECT_EQ(streams.publish("main", "{}"), 0u);
}

TEST(EventStream, AStreamFarBehindIsClosedNotGrown) {
  weft::EventStreams streams;
  auto s = streams.open("main");
  const std::string big(1 << 20, 'x');
  // Publishes 1 MiB messages until more than kMaxQueuedBytes has been sent, with no take in
  // between; the stream is then found closed rather than holding it all.
  for (std::size_t sent = 0; sent <= weft::EventStreams::kMaxQueuedBytes; sent += big.size()) {
    streams.publish("main", big);
  }
  EXPECT_FALSE(s->take(0ms).has_value());
}

}  // namespace

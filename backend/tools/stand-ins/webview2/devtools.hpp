#pragma once
// A client of Chromium's DevTools protocol over one WebSocket on 127.0.0.1, for the stand-in
// runtime. A reader thread takes the browser's messages off the socket; every reply and event
// is handed to the thread that opened the connection (the host's UI thread) through a
// message-only window, the way the real runtime calls its host: from the host's message loop.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace wv2_stand_in {

using Json = nlohmann::json;

class DevTools {
 public:
  // `error` is empty on success; `result` is the command's result object.
  using Reply = std::function<void(const Json& result, const std::string& error)>;
  using Event = std::function<void(const std::string& method, const Json& params,
                                   const std::string& session)>;
  // Runs once on the UI thread: an empty text when the connection stands, else why it failed.
  using Opened = std::function<void(const std::string& error)>;

  // Starts connecting to `ws_url` (ws://127.0.0.1:PORT/devtools/browser/ID) on the reader
  // thread. Must be called on the UI thread.
  DevTools(std::string ws_url, Event on_event, Opened on_opened);
  DevTools(const DevTools&) = delete;
  DevTools& operator=(const DevTools&) = delete;
  // Closes the socket and waits for the reader thread.
  ~DevTools();

  // Sends a command (to a target's session when `session` is not empty); `reply` runs on the UI
  // thread. Commands of one session are carried out in the order they are sent.
  void call(const std::string& method, Json params, const std::string& session = {},
            Reply reply = {});

  // Runs `task` on the UI thread after what is queued before it.
  void post(std::function<void()> task);

 private:
  static constexpr std::uintptr_t INVALID_SOCKET_VALUE = ~static_cast<std::uintptr_t>(0);
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void read_loop(std::string ws_url);
  std::string connect_and_upgrade(const std::string& ws_url);
  bool send_frame(int opcode, std::string_view payload);
  bool recv_exact(char* out, std::size_t n);
  void dispatch(const std::string& text);
  void drain();

  HWND window_ = nullptr;
  std::uintptr_t socket_ = INVALID_SOCKET_VALUE;
  bool open_ = false;  // under send_mutex_
  Event on_event_;
  Opened on_opened_;
  std::mutex send_mutex_;
  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  std::map<std::int64_t, Reply> pending_;  // UI thread only
  std::int64_t next_id_ = 1;               // UI thread only
  std::string recv_buffer_;                // reader thread only
  std::thread reader_;
};

// Standard Base64 both ways, through the platform's own codec.
std::string base64_encode(std::string_view bytes);
std::string base64_decode(std::string_view text);

}  // namespace wv2_stand_in

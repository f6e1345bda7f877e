/*
 * Carries DevTools protocol JSON over a WebSocket client built on Winsock, BCrypt and CryptoAPI.
 * The constructor creates a message-only window and starts a reader thread. That thread connects,
 * performs the HTTP upgrade, posts the outcome to on_opened, and then reassembles incoming frames
 * into messages and posts each one to dispatch. post queues a task under queue_mutex_ and wakes
 * the window, whose procedure drains the queue on the constructing thread, so every reply and
 * event runs there. call numbers commands and keeps their reply callbacks in pending_ until
 * dispatch matches an answer by id. send_frame writes under send_mutex_, which also guards socket_
 * and open_.
 */
#include "devtools.hpp"

// Winsock before the rest of Windows.
#include <winsock2.h>
#include <ws2tcpip.h>
//
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstring>
#include <vector>

namespace wv2_stand_in {
namespace {

// The private message that tells window_proc to drain the task queue.
constexpr UINT kWake = WM_APP + 1;
constexpr wchar_t kWindowClass[] = L"weft-webview2-stand-in-pump";
// Appended to the client's key and hashed to form the Sec-WebSocket-Accept value that the
// WebSocket handshake expects.
constexpr char kWebSocketGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// n bytes from the system's preferred generator. Used for the 16-byte handshake key and each
// 4-byte frame mask.
std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(n),
                    BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  return out;
}

// Returns the 20-byte SHA-1 digest, or an empty string when the algorithm provider cannot be
// opened. An empty digest then fails the accept comparison in connect_and_upgrade.
std::string sha1(std::string_view bytes) {
  std::string digest(20, '\0');
  BCRYPT_ALG_HANDLE sha1 = nullptr;
  if (::BCryptOpenAlgorithmProvider(&sha1, BCRYPT_SHA1_ALGORITHM, nullptr, 0) != 0) return {};
  ::BCryptHash(sha1, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
               static_cast<ULONG>(bytes.size()), reinterpret_cast<PUCHAR>(digest.data()),
               static_cast<ULONG>(digest.size()));
  ::BCryptCloseAlgorithmProvider(sha1, 0);
  return digest;
}

// Looks up the module containing this function, whichever file it was loaded from, to register the
// window class. UNCHANGED_REFCOUNT keeps the lookup from pinning the module.
HMODULE this_module() {
  HMODULE m = nullptr;
  ::GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&this_module), &m);
  return m;
}

// ASCII-only lowering, which is all the HTTP header names compared here need.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

// Empty input returns empty without calling the API. The first call only reports the needed size,
// the second fills the buffer, and resize trims the string to the length the second call reports.
// NOCRLF keeps the output on one line.
std::string base64_encode(std::string_view bytes) {
  if (bytes.empty()) return {};
  DWORD n = 0;
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  ::CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &n);
  std::string out(n, '\0');
  ::CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, out.data(), &n);
  out.resize(n);
  return out;
}

// Same two-call sizing as base64_encode; the final resize keeps only the decoded byte count.
std::string base64_decode(std::string_view text) {
  if (text.empty()) return {};
  DWORD n = 0;
  ::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr,
                         &n, nullptr, nullptr);
  std::string out(n, '\0');
  ::CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                         reinterpret_cast<BYTE*>(out.data()), &n, nullptr, nullptr);
  out.resize(n);
  return out;
}

DevTools::DevTools(std::string ws_url, Event on_event, Opened on_opened)
    : on_event_(std::move(on_event)), on_opened_(std::move(on_opened)) {
  WNDCLASSEXW wc{sizeof wc};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = this_module();
  wc.lpszClassName = kWindowClass;
  ::RegisterClassExW(&wc);  // fails harmlessly when already registered
  // HWND_MESSAGE makes a message-only window: it takes posted messages but is never shown. It
  // belongs to the constructing thread, so queued tasks run from that thread's message loop. The
  // object pointer is stored in its user data before the reader thread starts posting.
  window_ = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              wc.hInstance, nullptr);
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // The URL moves into the thread, so connecting and the blocking handshake happen off the UI
  // thread.
  reader_ = std::thread([this, url = std::move(ws_url)] { read_loop(url); });
}

// Shutting down and closing the socket under the lock makes the reader's blocked recv return, so
// the join below can finish.
DevTools::~DevTools() {
  {
    std::lock_guard lock(send_mutex_);
    if (socket_ != INVALID_SOCKET_VALUE) {
      ::shutdown(static_cast<SOCKET>(socket_), SD_BOTH);
      ::closesocket(static_cast<SOCKET>(socket_));
      socket_ = INVALID_SOCKET_VALUE;
    }
    open_ = false;
  }
  if (reader_.joinable()) reader_.join();
  // The window is destroyed only after the reader has stopped, so no later wake message is posted
  // to it from that thread.
  if (window_ != nullptr) ::DestroyWindow(window_);
}

// Callable from any thread. The task is queued before the wake message is posted, so the drain
// that message triggers finds it.
void DevTools::post(std::function<void()> task) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(task));
  }
  ::PostMessageW(window_, kWake, 0, 0);
}

// Only the wake message is handled here; any other message goes to the default procedure.
LRESULT CALLBACK DevTools::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kWake) {
    auto* self = reinterpret_cast<DevTools*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr) self->drain();
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

// Pops one task at a time and runs it outside the lock, so a task may post further tasks without
// deadlock; those run in the same loop.
void DevTools::drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

// Ids start at 1 and rise by one per call; both the counter and pending_ are touched only on the
// UI thread. The reply, when given, is stored under the id that dispatch later matches.
void DevTools::call(const std::string& method, Json params, const std::string& session,
                    Reply reply) {
  const std::int64_t id = next_id_++;
  Json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) message["sessionId"] = session;
  if (reply) pending_[id] = std::move(reply);
  // When the frame cannot be sent, the stored reply is removed and posted with an error rather
  // than called at once, so it still runs from the message loop like every other reply.
  if (!send_frame(0x1, message.dump())) {
    auto it = pending_.find(id);
    if (it != pending_.end()) {
      Reply r = std::move(it->second);
      pending_.erase(it);
      post([r = std::move(r)] { r(Json::object(), "the DevTools connection is closed"); });
    }
  }
}

// Builds one unfragmented frame with FIN set. A length below 126 fits in the second byte; up to
// 65535 it is 126 plus two big-endian bytes; beyond that it is 127 plus eight bytes. For example,
// a 300-byte payload gives 0xFE, 0x01, 0x2C. The 0x80 bit marks the frame as masked.
bool DevTools::send_frame(int opcode, std::string_view payload) {
  std::string frame;
  frame.push_back(static_cast<char>(0x80 | opcode));
  const std::size_t n = payload.size();
  if (n < 126) {
    frame.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xFFFF) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(n >> 8));
    frame.push_back(static_cast<char>(n & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      frame.push_back(static_cast<char>((static_cast<std::uint64_t>(n) >> shift) & 0xFF));
    }
  }
  // A client masks every frame it sends.
  const std::string mask = random_bytes(4);
  // The four mask bytes go right after the length; the payload follows them.
  frame += mask;
  const std::size_t start = frame.size();
  frame.append(payload);
  // Payload byte i is XORed with mask byte i % 4.
  for (std::size_t i = 0; i < n; ++i) frame[start + i] ^= mask[i % 4];

  // Holding the lock for the whole frame keeps frames from the UI thread and pongs from the reader
  // thread from interleaving on the socket.
  std::lock_guard lock(send_mutex_);
  if (socket_ == INVALID_SOCKET_VALUE || !open_) return false;
  std::string_view rest = frame;
  while (!rest.empty()) {
    // Sends at most 1 MiB per call and loops on partial sends. An error or a zero return gives
    // false.
    const int sent = ::send(static_cast<SOCKET>(socket_), rest.data(),
                            static_cast<int>(std::min<std::size_t>(rest.size(), 1 << 20)), 0);
    if (sent <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Serves n bytes from recv_buffer_, reading more from the socket until enough are there. Extra
// bytes stay for the next call. Returns false when the peer closes or recv fails.
bool DevTools::recv_exact(char* out, std::size_t n) {
  while (recv_buffer_.size() < n) {
    char buf[65536];
    const int got = ::recv(static_cast<SOCKET>(socket_), buf, sizeof buf, 0);
    if (got <= 0) return false;
    recv_buffer_.append(buf, static_cast<std::size_t>(got));
  }
  std::memcpy(out, recv_buffer_.data(), n);
  recv_buffer_.erase(0, n);
  return true;
}

// Returns an empty string on success, or text saying why it failed, which read_loop hands to
// on_opened.
std::string DevTools::connect_and_upgrade(const std::string& ws_url) {
  // ws://HOST:PORT/PATH, on a loopback address only.
  constexpr std::string_view scheme = "ws://";
  if (ws_url.empty()) return "no DevTools address: TALVO_WV2_DEVTOOLS is not set";
  if (ws_url.compare(0, scheme.size(), scheme) != 0) return "not a ws:// address: " + ws_url;
  const std::string rest = ws_url.substr(scheme.size());
  const auto slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
  // rfind takes the last colon as the port separator.
  const auto colon = authority.rfind(':');
  if (colon == std::string::npos) return "the address names no port: " + ws_url;
  const std::string host = authority.substr(0, colon);
  const std::string port = authority.substr(colon + 1);
  if (host != "127.0.0.1" && host != "localhost") return "not a loopback address: " + ws_url;

  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return "Winsock could not be started";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo("127.0.0.1", port.c_str(), &hints, &found) != 0 || found == nullptr) {
    return "the port cannot be used: " + port;
  }
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    ::freeaddrinfo(found);
    return "no socket";
  }
  const int rc = ::connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen));
  ::freeaddrinfo(found);
  if (rc != 0) {
    ::closesocket(s);
    return "the browser does not answer on " + authority;
  }
  // TCP_NODELAY sends small protocol frames at once instead of holding them to coalesce.
  BOOL on = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  {
    // Published under send_mutex_ so the destructor can close it and break the blocking calls that
    // follow.
    std::lock_guard lock(send_mutex_);
    socket_ = static_cast<std::uintptr_t>(s);
  }

  // Sixteen random bytes, Base64-encoded, form the handshake key.
  const std::string key = base64_encode(random_bytes(16));
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + authority +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: " +
                              key + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (::send(s, request.data(), static_cast<int>(request.size()), 0) !=
      static_cast<int>(request.size())) {
    return "the upgrade request could not be sent";
  }
  // Reads until the blank line that ends the headers. head keeps the last header's CRLF so each
  // header line ends in CRLF. Bytes after the blank line stay in recv_buffer_ as the start of the
  // first frame. Answers longer than 64 KiB without a blank line give up.
  std::string head;
  for (;;) {
    const auto end = recv_buffer_.find("\r\n\r\n");
    if (end != std::string::npos) {
      head = recv_buffer_.substr(0, end + 2);
      recv_buffer_.erase(0, end + 4);
      break;
    }
    char buf[4096];
    const int got = ::recv(s, buf, sizeof buf, 0);
    if (got <= 0) return "the browser closed the connection during the upgrade";
    recv_buffer_.append(buf, static_cast<std::size_t>(got));
    if (recv_buffer_.size() > 65536) return "the upgrade answer is too long";
  }
  // Only a 101 status line passes; otherwise the status line alone is returned in the error.
  if (head.compare(0, 12, "HTTP/1.1 101") != 0) {
    return "the browser refused the upgrade: " + head.substr(0, head.find('\r'));
  }
  // The expected accept value is Base64 of SHA-1 over key plus kWebSocketGuid.
  const std::string accept = base64_encode(sha1(key + kWebSocketGuid));
  // The header name is matched in a lowered copy. Lowering keeps the length, so offsets found in
  // folded also index head, where the value is compared with its case intact.
  const std::string folded = lower(head);
  const auto at = folded.find("\r\nsec-websocket-accept:");
  if (at == std::string::npos) return "the upgrade answer has no Sec-WebSocket-Accept";
  // 23 is the length of "\r\nsec-websocket-accept:", so value_start lands just past the colon
  // before leading spaces are skipped.
  auto value_start = at + 23;
  while (value_start < head.size() && head[value_start] == ' ') ++value_start;
  const auto value_end = head.find("\r\n", value_start);
  if (head.substr(value_start, value_end - value_start) != accept) {
    return "the upgrade answer's Sec-WebSocket-Accept is wrong";
  }
  return {};
}

// Runs on the reader thread. open_ is set before the outcome is posted, so an on_opened that sends
// commands finds the connection open. on_opened is moved out and cleared, so it runs at most once.
void DevTools::read_loop(std::string ws_url) {
  const std::string error = connect_and_upgrade(ws_url);
  {
    std::lock_guard lock(send_mutex_);
    open_ = error.empty();
  }
  post([this, error] {
    Opened opened = std::move(on_opened_);
    on_opened_ = nullptr;
    if (opened) opened(error);
  });
  if (!error.empty()) return;

  std::string message;
  for (;;) {
    unsigned char head[2];
    if (!recv_exact(reinterpret_cast<char*>(head), 2)) break;
    // Second-byte values 126 and 127 announce a 2-byte or 8-byte big-endian length that follows;
    // smaller values are the length itself.
    const bool fin = (head[0] & 0x80) != 0;
    const int opcode = head[0] & 0x0F;
    std::uint64_t length = head[1] & 0x7F;
    if (length == 126) {
      unsigned char ext[2];
      if (!recv_exact(reinterpret_cast<char*>(ext), 2)) break;
      length = static_cast<std::uint64_t>(ext[0]) << 8 | ext[1];
    } else if (length == 127) {
      unsigned char ext[8];
      if (!recv_exact(reinterpret_cast<char*>(ext), 8)) break;
      length = 0;
      for (unsigned char b : ext) length = length << 8 | b;
    }
    // A length above 2^31 ends the connection instead of allocating for it.
    if (length > (std::uint64_t{1} << 31)) break;  // far beyond any protocol message
    std::string payload(static_cast<std::size_t>(length), '\0');
    if (length > 0 && !recv_exact(payload.data(), payload.size())) break;
    // A close frame ends the loop without answering it.
    if (opcode == 0x8) break;  // close
    if (opcode == 0x9) {       // ping
      // A ping is answered from the reader thread with a pong carrying the same payload.
      send_frame(0xA, payload);
      continue;
    }
    if (opcode == 0xA) continue;  // pong
    // Data and continuation frames accumulate until FIN, so a fragmented message is posted whole.
    message += payload;
    if (!fin) continue;
    std::string text = std::move(message);
    message.clear();
    post([this, text = std::move(text)] { dispatch(text); });
  }
  // After the loop ends, open_ is false, so later sends fail and their replies are posted with an
  // error.
  std::lock_guard lock(send_mutex_);
  open_ = false;
}

// Parses without exceptions and ignores anything that is not an object. A message with an id is a
// reply: it is looked up, removed and called, and an unknown id is dropped. A message with no id
// but a method is an event, passed on with its params and sessionId, each defaulting to empty.
void DevTools::dispatch(const std::string& text) {
  Json m = Json::parse(text, nullptr, false);
  if (!m.is_object()) return;
  if (m.contains("id")) {
    const std::int64_t id = m["id"].get<std::int64_t>();
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    Reply reply = std::move(it->second);
    pending_.erase(it);
    if (m.contains("error")) {
      // An error reply gets an empty result and the error's message, or "error" when it has none.
      reply(Json::object(), m["error"].value("message", std::string("error")));
    } else {
      reply(m.value("result", Json::object()), {});
    }
    return;
  }
  if (m.contains("method") && on_event_) {
    on_event_(m["method"].get<std::string>(), m.value("params", Json::object()),
              m.value("sessionId", std::string()));
  }
}

}  // namespace wv2_stand_in

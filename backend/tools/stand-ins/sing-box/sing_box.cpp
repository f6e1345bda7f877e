// A stand-in for sing-box in tests. Started as `sing-box.exe run -c CONFIG`, it reads the
// configuration (JSON) and does what it says:
//
//   "stand_in": {
//     "output": [{"to": "stdout" | "stderr", "text": "..."}, ...],   written in this order
//                (or "hex": "..." instead of "text": bytes that a JSON text cannot hold)
//     "delay_ms": N,                                                  then waits this long
//     "exit_code": N                                                  and exits with this code
//   }
//
// Without an exit code it runs until it is terminated. While it runs, an inbound of type "mixed"
// ("listen", "listen_port") is served as a plain direct proxy: HTTP CONNECT, HTTP requests in
// absolute form, and SOCKS5 CONNECT. Everything else in the configuration (outbounds, route, log)
// is ignored, so a real client configuration runs here as a direct local proxy. It listens and
// connects on loopback addresses only: the tests never reach beyond this machine.
//
// A configuration that cannot be read or decoded ends it with exit code 1 and a line on
// standard error; a wrong command line with exit code 2.

// Winsock first, then the rest of Windows.
#include <winsock2.h>
#include <ws2tcpip.h>
//
#include <windows.h>
//
#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

using Json = nlohmann::json;

// Loops because WriteFile may accept fewer bytes than asked; a failed write ends the loop
// silently, so the remaining text is dropped rather than retried.
void write_all(DWORD which, std::string_view text) {
  const HANDLE h = ::GetStdHandle(which);
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return;
    text.remove_prefix(written);
  }
}

// Every error path goes through here; ExitProcess ends the process at once, so callers may rely on
// it never returning, even from inside a lambda that must yield a value.
[[noreturn]] void fail(int code, std::string_view message) {
  write_all(STD_ERROR_HANDLE, std::string("stand-in sing-box: ") + std::string(message) + "\n");
  ::ExitProcess(static_cast<UINT>(code));
}

// The first call measures the UTF-8 size including the terminating zero, so the string is sized n
// - 1; a failed or empty conversion yields an empty string.
std::string narrow(const wchar_t* wide) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// Returns the whole file or, on failure, nullopt with the Windows error code stored in error for
// the caller's message.
std::optional<std::string> read_file(const wchar_t* path, DWORD& error) {
  // The share flags let the file be read even while another process still holds it open for
  // writing or deletion.
  HANDLE h =
      ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = ::GetLastError();
    return std::nullopt;
  }
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
      error = ::GetLastError();
      ::CloseHandle(h);
      return std::nullopt;
    }
    // A successful read of zero bytes marks the end of the file.
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  ::CloseHandle(h);
  return bytes;
}

// Decodes pairs of digits, e.g. "4a" gives 4 * 16 + 10 = 74; either case is accepted, and any
// other character or an odd length ends the process with code 1.
std::string from_hex(const std::string& hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    fail(1, "cannot decode configuration: bad hexadecimal digit");
  };
  if (hex.size() % 2 != 0) fail(1, "cannot decode configuration: odd hexadecimal text");
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  }
  return bytes;
}

// ---- the proxy ----

bool is_loopback(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    // For IPv6 only the single address ::1 counts.
    static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(&v6->sin6_addr, kLoopback, 16) == 0;
  }
  return false;
}

// Connects to host:port if it is a loopback address; INVALID_SOCKET otherwise.
SOCKET connect_loopback(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  // Host names are resolved too, but only resolved addresses that pass is_loopback are ever tried.
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    return INVALID_SOCKET;
  }
  SOCKET s = INVALID_SOCKET;
  for (addrinfo* a = found; a != nullptr && s == INVALID_SOCKET; a = a->ai_next) {
    if (!is_loopback(a->ai_addr)) continue;
    s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) continue;
    if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
      ::closesocket(s);
      s = INVALID_SOCKET;
    }
  }
  ::freeaddrinfo(found);
  return s;
}

bool send_all(SOCKET s, std::string_view data) {
  while (!data.empty()) {
    const int n =
        ::send(s, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)), 0);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Copies from one socket to the other until the end of the stream, then ends the sending side.
void pump(SOCKET from, SOCKET to) {
  char buffer[32 * 1024];
  for (;;) {
    const int n = ::recv(from, buffer, sizeof buffer, 0);
    // A zero return is an orderly end of stream; a negative one is an error, and both end the copy
    // the same way.
    if (n <= 0) break;
    if (!send_all(to, std::string_view(buffer, static_cast<std::size_t>(n)))) {
      ::shutdown(from, SD_BOTH);
      break;
    }
  }
  ::shutdown(to, SD_SEND);
}

// Copies client to upstream on a new thread and upstream to client on this one; joining before
// closing keeps the socket alive until both directions have finished, and the client socket is
// left for the caller to close.
void relay(SOCKET client, SOCKET upstream) {
  std::thread up([=] { pump(client, upstream); });
  pump(upstream, client);
  up.join();
  ::closesocket(upstream);
}

// Reads from a socket on demand, keeping what was read ahead.
struct Reader {
  // Both fields are filled with brace initialisation; pending holds bytes already received but not
  // yet consumed.
  SOCKET s;
  std::string pending;
  // Appends whatever one recv returns, up to 4096 bytes; false means the peer closed or failed.
  bool fill() {
    char buffer[4096];
    const int n = ::recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // Blocks until n bytes are buffered; any surplus stays in pending, where the callers later pass
  // it upstream.
  bool take(std::size_t n, std::string& out) {
    while (pending.size() < n) {
      if (!fill()) return false;
    }
    out = pending.substr(0, n);
    pending.erase(0, n);
    return true;
  }
};

// "host:port" or "[v6]:port".
bool split_authority(std::string_view authority, std::uint16_t default_port, std::string& host,
                     std::uint16_t& port) {
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      port_text = authority.substr(close + 2);
    }
  } else {
    // rfind is used because the port follows the last colon; with no colon, substr with npos keeps
    // the whole text as the host.
    const auto colon = authority.rfind(':');
    host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (host.empty()) return false;
  if (port_text.empty()) {
    port = default_port;
    // A default of 0 means a port is required, as for CONNECT.
    return default_port != 0;
  }
  unsigned long value = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Checking inside the loop rejects values above 65535 before the accumulator can grow further,
    // e.g. "70000" fails at its last digit.
    if (value > 65535) return false;
  }
  port = static_cast<std::uint16_t>(value);
  // Port 0 is refused.
  return value != 0;
}

// The name must be given in lowercase; only the line is folded, and the colon must follow the name
// immediately, so "Connection: close" matches "connection".
bool header_is(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  }
  return true;
}

void serve_http(Reader& in) {
  const SOCKET client = in.s;
  std::size_t end;
  // Reads until the blank line ending the header block, giving up once more than 64 KiB is
  // buffered without one or the client closes.
  while ((end = in.pending.find("\r\n\r\n")) == std::string::npos) {
    if (in.pending.size() > 64 * 1024 || !in.fill()) return;
  }
  // The head keeps the CRLF of its last header line, so every line in it ends with CRLF; the erase
  // also drops the blank line, leaving only body or tunnel bytes pending.
  const std::string head = in.pending.substr(0, end + 2);
  in.pending.erase(0, end + 4);
  const auto line_end = head.find("\r\n");
  const std::string_view request_line = std::string_view(head).substr(0, line_end);
  const auto sp1 = request_line.find(' ');
  const auto sp2 = request_line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) {
    send_all(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  const std::string_view method = request_line.substr(0, sp1);
  const std::string_view target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = request_line.substr(sp2 + 1);

  std::string host;
  std::uint16_t port = 0;
  std::string forward;
  if (method == "CONNECT") {
    if (!split_authority(target, 0, host, port)) {
      send_all(client,
               "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
  } else {
    constexpr std::string_view kScheme = "http://";
    if (target.substr(0, kScheme.size()) != kScheme) {
      send_all(client,
               "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    const std::string_view rest = target.substr(kScheme.size());
    const auto slash = rest.find('/');
    const std::string_view path = slash == std::string_view::npos ? "/" : rest.substr(slash);
    if (!split_authority(rest.substr(0, slash), 80, host, port)) {
      send_all(client,
               "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    // The request in origin form, one request per connection.
    forward.append(method).append(" ").append(path).append(" ").append(version).append("\r\n");
    std::size_t pos = line_end + 2;
    while (pos < head.size()) {
      const auto next = head.find("\r\n", pos);
      const std::string_view line = std::string_view(head).substr(pos, next - pos);
      pos = next + 2;
      // Proxy and hop-by-hop headers are dropped and a single Connection: close is added, so the
      // upstream closes after its response and the relay then ends.
      if (header_is(line, "proxy-connection") || header_is(line, "proxy-authorization") ||
          header_is(line, "connection") || header_is(line, "keep-alive")) {
        continue;
      }
      forward.append(line).append("\r\n");
    }
    forward.append("Connection: close\r\n\r\n");
  }

  // The 200 for CONNECT is sent only after the upstream connection exists; a refused or
  // non-loopback target gets 502 instead.
  const SOCKET upstream = connect_loopback(host, port);
  if (upstream == INVALID_SOCKET) {
    send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  if (method == "CONNECT") {
    if (!send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n")) {
      ::closesocket(upstream);
      return;
    }
  }
  // Bytes the client sent right after the head (a request body, or early tunnel data) go upstream
  // first; for CONNECT forward is otherwise empty.
  forward += in.pending;
  if (!send_all(upstream, forward)) {
    ::closesocket(upstream);
    return;
  }
  relay(client, upstream);
}

void serve_socks5(Reader& in) {
  const SOCKET client = in.s;
  std::string part;
  // The greeting is a version byte followed by a method count, then that many method bytes.
  if (!in.take(2, part)) return;
  std::string methods;
  if (!in.take(static_cast<unsigned char>(part[1]), methods)) return;
  // Only the method with value zero is accepted; if the client does not offer it, the refusal
  // reply is sent and the connection is closed.
  if (methods.find('\0') == std::string::npos) {
    send_all(client, std::string("\x05\xff", 2));
    return;
  }
  if (!send_all(client, std::string("\x05\x00", 2))) return;

  std::string request;
  // The request header is version, command, a reserved byte and the address type that selects the
  // case below.
  if (!in.take(4, request) || request[0] != 5) return;
  auto reply = [&](unsigned char code) {
    // Every reply reports an all-zero IPv4 bound address and port.
    const char bytes[10] = {5, static_cast<char>(code), 0, 1, 0, 0, 0, 0, 0, 0};
    return send_all(client, std::string_view(bytes, sizeof bytes));
  };
  std::string host;
  std::string address;
  switch (request[3]) {
    case 1: {
      if (!in.take(4, address)) return;
      char text[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, address.data(), text, sizeof text);
      host = text;
      break;
    }
    case 3: {
      std::string length;
      // A domain name is one length byte followed by that many bytes, passed on unresolved to
      // connect_loopback.
      if (!in.take(1, length) || !in.take(static_cast<unsigned char>(length[0]), host)) return;
      break;
    }
    case 4: {
      if (!in.take(16, address)) return;
      char text[INET6_ADDRSTRLEN];
      ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
      host = text;
      break;
    }
    default:
      reply(8);  // address type not supported
      return;
  }
  std::string port_bytes;
  if (!in.take(2, port_bytes)) return;
  // The port is big-endian: bytes 0x1F 0x90 give 8080.
  const auto port = static_cast<std::uint16_t>((static_cast<unsigned char>(port_bytes[0]) << 8) |
                                               static_cast<unsigned char>(port_bytes[1]));
  // The command is checked only after the whole request has been read, so the reply follows a
  // complete request.
  if (request[1] != 1) {
    reply(7);  // only CONNECT
    return;
  }
  const SOCKET upstream = connect_loopback(host, port);
  if (upstream == INVALID_SOCKET) {
    reply(5);  // connection refused
    return;
  }
  // Leftover bytes read with the request are sent upstream after the success reply and before
  // relaying.
  if (!reply(0) || (!in.pending.empty() && !send_all(upstream, in.pending))) {
    ::closesocket(upstream);
    return;
  }
  relay(client, upstream);
}

void serve_connection(SOCKET client) {
  Reader in{client, {}};
  if (in.fill()) {
    // A first byte of 5 is taken as a SOCKS5 greeting; any other byte is handled as HTTP, and a
    // client that sends nothing is just closed.
    if (in.pending[0] == 5) {
      serve_socks5(in);
    } else {
      serve_http(in);
    }
  }
  ::closesocket(client);
}

// Never returns: it either exits through fail or accepts connections forever.
[[noreturn]] void serve_mixed(const std::string& listen, std::uint16_t port) {
  WSADATA wsa;
  if (::WSAStartup(MAKEWORD(2, 2), &wsa) != 0) fail(1, "cannot start Winsock");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The listen address must be numeric, so no name lookup happens, and only the first result is
  // checked and bound.
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  addrinfo* found = nullptr;
  if (::getaddrinfo(listen.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    fail(1, "mixed inbound: listen address \"" + listen + "\" is not a numeric address");
  }
  if (!is_loopback(found->ai_addr)) fail(1, "mixed inbound: only loopback addresses are served");
  const SOCKET server = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  // Exclusive use stops another socket from binding the same address and port while this one holds
  // it.
  BOOL exclusive = TRUE;
  ::setsockopt(server, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
  if (server == INVALID_SOCKET ||
      ::bind(server, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0 ||
      ::listen(server, SOMAXCONN) != 0) {
    fail(1, "mixed inbound: cannot listen on " + listen + ":" + std::to_string(port) +
                " (os error " + std::to_string(::WSAGetLastError()) + ")");
  }
  ::freeaddrinfo(found);
  // The line is written only after listen succeeds, so a reader of standard output can wait for it
  // before connecting.
  write_all(STD_OUTPUT_HANDLE, "stand-in sing-box: mixed inbound listening on " + listen + ":" +
                                   std::to_string(port) + "\n");
  for (;;) {
    const SOCKET client = ::accept(server, nullptr, nullptr);
    if (client == INVALID_SOCKET) continue;
    // Each client gets its own detached thread; a failed accept is simply retried.
    std::thread(serve_connection, client).detach();
  }
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  // Exactly three arguments are accepted, in the form run -c CONFIG; anything else exits with code
  // 2.
  if (argv == nullptr || argc != 4 || std::wcscmp(argv[1], L"run") != 0 ||
      std::wcscmp(argv[2], L"-c") != 0) {
    fail(2, "usage: sing-box run -c CONFIG");
  }
  DWORD error = 0;
  const auto text = read_file(argv[3], error);
  if (!text) {
    fail(1, "cannot read configuration " + narrow(argv[3]) + " (os error " + std::to_string(error) +
                ")");
  }
  Json config;
  try {
    config = Json::parse(*text);
  } catch (const std::exception& e) {
    fail(1, std::string("cannot decode configuration: ") + e.what());
  }
  if (!config.is_object()) fail(1, "cannot decode configuration: not an object");

  try {
    if (const auto it = config.find("stand_in"); it != config.end() && it->is_object()) {
      const Json& plan = *it;
      if (const auto out = plan.find("output"); out != plan.end()) {
        // Items are written in array order; any "to" other than "stderr" goes to standard output,
        // and "hex" takes precedence over "text" when both are present.
        for (const Json& item : *out) {
          const std::string to = item.at("to").get<std::string>();
          write_all(to == "stderr" ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE,
                    item.contains("hex") ? from_hex(item.at("hex").get<std::string>())
                                         : item.at("text").get<std::string>());
        }
      }
      // The delay applies only together with an exit code; without one, output is written and the
      // process goes on to the inbounds.
      if (const auto code = plan.find("exit_code"); code != plan.end()) {
        if (const auto delay = plan.find("delay_ms"); delay != plan.end()) {
          ::Sleep(delay->get<DWORD>());
        }
        ::ExitProcess(code->get<std::uint32_t>());
      }
    }
    if (const auto inbounds = config.find("inbounds");
        inbounds != config.end() && inbounds->is_array()) {
      for (const Json& inbound : *inbounds) {
        if (!inbound.is_object() || inbound.value("type", std::string()) != "mixed") continue;
        // The port is read as a wide signed integer so that negative or oversized values fail the
        // range check instead of wrapping.
        const auto port = inbound.at("listen_port").get<std::int64_t>();
        if (port < 1 || port > 65535) fail(1, "mixed inbound: listen_port out of range");
        // Only the first mixed inbound is ever served, because serve_mixed never returns.
        serve_mixed(inbound.value("listen", std::string("127.0.0.1")),
                    static_cast<std::uint16_t>(port));
      }
    }
  } catch (const std::exception& e) {
    // Missing fields or wrong value types in the plan or an inbound throw from the JSON library
    // and end here with code 1.
    fail(1, std::string("cannot decode configuration: ") + e.what());
  }
  ::Sleep(INFINITE);
  // Unreachable after Sleep(INFINITE), which keeps a configuration without an exit code or mixed
  // inbound running until it is terminated.
  return 0;
}

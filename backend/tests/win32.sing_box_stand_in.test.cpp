// The stand-in sing-box.exe serving a client configuration's mixed inbound: HTTP requests in
// absolute form, HTTP CONNECT and SOCKS5 reach a local service; other destinations are refused.

#include <winsock2.h>
#include <ws2tcpip.h>
//
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands.hpp"
#include "weft/json.hpp"
#include "weft/paths.hpp"
#include "win32.core.hpp"
#include "win32/utf.hpp"
#include "wine_path.hpp"

namespace fs = std::filesystem;
using namespace talvo_windows;

namespace {

using talvo_test::windows_path;

// Binding to port 0 lets the system choose a free port, which getsockname then reports through
// port; failures of bind, listen and getsockname are not checked.
SOCKET listen_loopback(std::uint16_t& port) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(s, 16);
  int len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return s;
}

// Returns INVALID_SOCKET when nothing listens yet, which the startup loop in the test relies on.
SOCKET connect_to(std::uint16_t port) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  // The 10 second receive timeout makes any wait in receive or receive_n end with an error instead
  // of hanging.
  DWORD timeout = 10000;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  return s;
}

void send_text(SOCKET s, const std::string& text) {
  ::send(s, text.data(), static_cast<int>(text.size()), 0);
}

// Reads until `until` has arrived (or, when empty, until the peer closes).
std::string receive(SOCKET s, const std::string& until = {}) {
  std::string got;
  char buffer[4096];
  // With an empty until, reading goes on until the peer closes, the timeout passes or recv fails;
  // bytes that arrive after until are kept in the result.
  while (until.empty() || got.find(until) == std::string::npos) {
    const int n = ::recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

std::string receive_n(SOCKET s, std::size_t n) {
  std::string got;
  char c;
  while (got.size() < n && ::recv(s, &c, 1, 0) == 1) got.push_back(c);
  return got;
}

// A local HTTP service: answers every request with "hello" and keeps the request lines.
class Origin {
 public:
  Origin() {
    server_ = listen_loopback(port_);
    // The loop ends only when accept fails, which happens once the destructor closes server_.
    thread_ = std::thread([this] {
      for (;;) {
        SOCKET c = ::accept(server_, nullptr, nullptr);
        if (c == INVALID_SOCKET) return;
        const std::string head = receive(c, "\r\n\r\n");
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // Only the request line is kept, such as "GET /plain?q=1 HTTP/1.1".
          lines_.push_back(head.substr(0, head.find("\r\n")));
        }
        send_text(c, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
        ::shutdown(c, SD_SEND);
        receive(c);
        ::closesocket(c);
      }
    });
  }
  ~Origin() {
    ::closesocket(server_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy taken under the lock, since the thread may still be appending.
    return lines_;
  }

 private:
  SOCKET server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class StandIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
  }
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    // The directory name holds a space and the process id, so runs in different processes use
    // different directories.
    root_ = fs::path(temp) / (L"talvo stand-in " + std::to_wstring(::GetCurrentProcessId()));
    const fs::path exe_dir = root_ / L"res" / L"resources" / L"sing-box" / L"windows-amd64";
    fs::create_directories(exe_dir);
    fs::copy_file(windows_path(TALVO_STAND_INS_DIR "/sing-box.exe"), exe_dir / L"sing-box.exe",
                  fs::copy_options::overwrite_existing);
    paths_.override_app_data_dir(root_ / L"app data");
    paths_.override_resource_dir(root_ / L"res");
  }
  void TearDown() override {
    (void)stop_core(state_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root_;
  weft::PathResolver paths_{"dur.edurodirev.orizori"};
  AppState state_;
};

TEST_F(StandIn, ServesTheMixedInboundOfAClientConfiguration) {
  Origin origin;
  // A free port for the inbound.
  std::uint16_t proxy_port = 0;
  ::closesocket(listen_loopback(proxy_port));

  // Shaped like the page's configuration: the TUIC outbound and the route are ignored.
  weft::OrderedJson config = {
      {"log", {{"level", "info"}, {"timestamp", true}}},
      {"inbounds",
       {{{"type", "mixed"},
         {"tag", "local-mixed"},
         {"listen", "127.0.0.1"},
         {"listen_port", proxy_port}}}},
      {"outbounds",
       {{{"type", "tuic"}, {"tag", "tuic-out"}, {"server", "node.invalid"}, {"server_port", 443}},
        {{"type", "direct"}, {"tag", "direct"}}}},
      {"route", {{"final", "tuic-out"}}},
  };
  // The core gets the configuration text plus the same address and port the inbound listens on.
  auto started = start_core(paths_, state_, config.dump(2), "127.0.0.1", proxy_port);
  ASSERT_TRUE(started.ok()) << started.error();

  SOCKET probe = INVALID_SOCKET;
  // Up to 200 attempts 50 ms apart give the core about 10 seconds to start listening.
  for (int i = 0; i < 200 && probe == INVALID_SOCKET; ++i) {
    probe = connect_to(proxy_port);
    if (probe == INVALID_SOCKET) ::Sleep(50);
  }
  ASSERT_NE(probe, INVALID_SOCKET) << "the inbound never accepted";
  ::closesocket(probe);
  const std::string target = "127.0.0.1:" + std::to_string(origin.port());

  {  // An HTTP request in absolute form, sent on in origin form.
    SOCKET s = connect_to(proxy_port);
    // The request line carries the full URL; the origin must see only the path and query.
    send_text(s, "GET http://" + target + "/plain?q=1 HTTP/1.1\r\nHost: " + target +
                     "\r\nProxy-Connection: keep-alive\r\n\r\n");
    const std::string answer = receive(s);
    ::closesocket(s);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_EQ(answer.substr(answer.size() - 5), "hello");
  }
  {  // HTTP CONNECT.
    SOCKET s = connect_to(proxy_port);
    send_text(s, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    // This exact reply, with no headers, must arrive before anything is sent through the tunnel.
    EXPECT_EQ(receive(s, "\r\n\r\n"), "HTTP/1.1 200 Connection established\r\n\r\n");
    send_text(s, "GET /tunnel HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    const std::string answer = receive(s);
    ::closesocket(s);
    EXPECT_EQ(answer.substr(answer.size() - 5), "hello");
  }
  {  // SOCKS5, no authentication, a domain name.
    SOCKET s = connect_to(proxy_port);
    // The greeting offers a single method, no authentication, and the two-byte reply must select
    // it.
    send_text(s, std::string("\x05\x01\x00", 3));
    EXPECT_EQ(receive_n(s, 2), std::string("\x05\x00", 2));
    // Version, connect, reserved and domain-name type make 4 bytes, then the length 9 and
    // "localhost": 4 + 1 + 9 = 14 bytes, followed by the port high byte first.
    std::string request("\x05\x01\x00\x03\x09localhost", 14);
    request.push_back(static_cast<char>(origin.port() >> 8));
    request.push_back(static_cast<char>(origin.port() & 0xFF));
    send_text(s, request);
    // Ten bytes is the size of a reply whose bound address is IPv4: 4 header bytes, 4 address
    // bytes and 2 port bytes.
    const std::string reply = receive_n(s, 10);
    EXPECT_EQ(reply.substr(0, 2), std::string("\x05\x00", 2));
    send_text(s, "GET /socks HTTP/1.1\r\nHost: localhost\r\n\r\n");
    const std::string answer = receive(s);
    ::closesocket(s);
    EXPECT_EQ(answer.substr(answer.size() - 5), "hello");
  }
  {  // Only loopback destinations are reached.
    SOCKET s = connect_to(proxy_port);
    send_text(s, "CONNECT 192.0.2.1:80 HTTP/1.1\r\nHost: 192.0.2.1:80\r\n\r\n");
    // A non-loopback destination is answered with 502 and never reaches the origin.
    EXPECT_EQ(receive(s, "\r\n\r\n").rfind("HTTP/1.1 502 ", 0), 0u);
    ::closesocket(s);
  }

  const auto lines = origin.lines();
  const std::vector<std::string> want = {"GET /plain?q=1 HTTP/1.1", "GET /tunnel HTTP/1.1",
                                         "GET /socks HTTP/1.1"};
  // The probe connection and the refused CONNECT send nothing to the origin, so exactly these
  // three requests are recorded, in the order they were made.
  EXPECT_EQ(lines, want);

  const auto stopped = stop_core(state_);
  ASSERT_TRUE(stopped.ok());
  // The log is read only after the core has stopped and must hold exactly one line naming the
  // inbound's address and port.
  std::ifstream log(root_ / L"app data" / L"sing-box.log", std::ios::binary);
  std::ostringstream text;
  text << log.rdbuf();
  EXPECT_EQ(text.str(), "stand-in sing-box: mixed inbound listening on 127.0.0.1:" +
                            std::to_string(proxy_port) + "\n");
}

}  // namespace

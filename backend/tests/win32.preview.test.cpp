// The loopback host seen from the Windows side, while preview_client.mjs keeps it running:
// it answers on 127.0.0.1 and on no other address, not even another loopback address.

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <string>

namespace {

bool connects(const char* address, unsigned short port) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &addr.sin_addr);
  const bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::closesocket(s);
  return ok;
}

TEST(Preview, ListensOnlyOn127001) {
  const char* port_text = std::getenv("TALVO_PREVIEW_PORT");
  ASSERT_NE(port_text, nullptr) << "run by preview_client.mjs, which sets TALVO_PREVIEW_PORT";
  const auto port = static_cast<unsigned short>(std::stoi(port_text));
  WSADATA wsa;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  EXPECT_TRUE(connects("127.0.0.1", port));
  EXPECT_FALSE(connects("127.0.0.2", port));
  ::WSACleanup();
}

}  // namespace

#pragma once
// The owner of a Winsock socket: INVALID_SOCKET when absent, closed with closesocket.

#include <winsock2.h>

#include "win32/win32.handle.hpp"

namespace win32 {

struct SocketTraits {
  using pointer = SOCKET;
  static pointer invalid() noexcept { return INVALID_SOCKET; }
  static void close(pointer s) noexcept { ::closesocket(s); }
};
using UniqueSocket = BasicHandle<SocketTraits>;

}  // namespace win32

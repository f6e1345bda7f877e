#pragma once
// The user's own system-proxy settings, as the first switch to the local proxy found them.

#include <cstdint>
#include <string>

namespace talvo_windows {

struct ProxySnapshot {
  bool captured = false;
  std::uint32_t proxy_enable = 0;
  std::string proxy_server;
};

inline constexpr const char* kLockProxyFailed = "Failed to lock proxy state";

}  // namespace talvo_windows

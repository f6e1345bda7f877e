#pragma once
// The status record of the sing-box supervision, as the page receives it.

#include <cstdint>
#include <optional>
#include <string>

namespace talvo_windows {

inline constexpr const char* kDefaultLocalSocksHost = "127.0.0.1";
inline constexpr std::uint16_t kDefaultLocalSocksPort = 2080;

struct CoreStatus {
  bool running = false;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> config_path;
  std::optional<std::string> log_path;
  std::string local_socks_host = kDefaultLocalSocksHost;
  std::uint16_t local_socks_port = kDefaultLocalSocksPort;
  std::optional<std::string> last_error;
};

// The compact JSON object: running, pid, config_path, log_path, local_socks_host,
// local_socks_port, last_error, in this order.
std::string core_status_json(const CoreStatus& status);

}  // namespace talvo_windows

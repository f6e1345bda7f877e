#pragma once
// Switching the per-user system proxy to the local proxy and back. The steps, the snapshot and
// every error text live here, over an Internet Settings key given from outside: on Windows the
// registry's own (win32.proxy.hpp).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "poison_mutex.hpp"
#include "proxy_snapshot.hpp"
#include "registry_values.hpp"
#include "weft/result.hpp"

namespace talvo_windows {

inline constexpr const char* kProxyEnableValue = "ProxyEnable";
inline constexpr const char* kProxyServerValue = "ProxyServer";

// One open handle on the Internet Settings key; destroying it closes the handle.
class ProxySettingsKey {
 public:
  virtual ~ProxySettingsKey() = default;
  // The value's type and bytes; nothing when it is missing or cannot be read.
  virtual std::optional<RegistryValue> query(std::string_view name) = 0;
  // Each fails with the operating-system error text.
  virtual weft::Result<void> set_dword(std::string_view name, std::uint32_t value) = 0;
  virtual weft::Result<void> set_string(std::string_view name, std::string_view text) = 0;
};

class ProxySettingsStore {
 public:
  virtual ~ProxySettingsStore() = default;
  // Opens the existing key for reading and writing; the error is the whole text for the page.
  virtual weft::Result<std::unique_ptr<ProxySettingsKey>> open() = 0;
  // Tells running applications that the settings changed.
  virtual void notify() = 0;
};

// "http=H:P;https=H:P;socks=H:P" with the host verbatim and the port in decimal.
std::string proxy_server_text(std::string_view host, std::uint16_t port);

// Saves the user's settings into the snapshot on the first call that gets the key open and the
// lock, then writes ProxyEnable 1 and the proxy server text on every call and notifies.
weft::Result<void> switch_to_local_proxy(ProxySettingsStore& store,
                                         PoisonMutex<ProxySnapshot>& snapshot,
                                         std::string_view host, std::uint16_t port);

// Writes the saved settings back and notifies; does nothing while none are saved.
weft::Result<void> switch_back_to_saved_proxy(ProxySettingsStore& store,
                                              PoisonMutex<ProxySnapshot>& snapshot);

}  // namespace talvo_windows

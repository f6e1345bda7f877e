/*
 * Points the per-user system proxy at a local host and port, and later puts back what the user
 * had, through a ProxySettingsStore passed in. switch_to_local_proxy opens the key and copies
 * ProxyEnable and ProxyServer into the shared snapshot only while it is not yet captured. It then
 * writes the local values and notifies. switch_back_to_saved_proxy copies the snapshot under the
 * lock and writes it back. The snapshot lock is held only while reading or copying, never across
 * the registry writes.
 */
#include "proxy_switch.hpp"

#include <utility>

namespace talvo_windows {

std::string proxy_server_text(std::string_view host, std::uint16_t port) {
  const std::string entry = std::string(host) + ":" + std::to_string(port);
  return "http=" + entry + ";https=" + entry + ";socks=" + entry;
}

namespace {

// Passes a success through unchanged and puts the prefix before an error's text, so the caller's
// message names the value that failed.
weft::Result<void> prefixed(const char* prefix, weft::Result<void> outcome) {
  if (outcome) return outcome;
  return weft::Error{prefix + std::move(outcome).error()};
}

}  // namespace

weft::Result<void> switch_to_local_proxy(ProxySettingsStore& store,
                                         PoisonMutex<ProxySnapshot>& snapshot,
                                         std::string_view host, std::uint16_t port) {
  auto opened = store.open();
  if (!opened) return weft::Error{std::move(opened).error()};
  const std::unique_ptr<ProxySettingsKey> key = std::move(opened).value();
  {
    auto saved = snapshot.lock();
    if (!saved) return weft::Error{kLockProxyFailed};
    ProxySnapshot& s = **saved;
    // Only the first switch that reaches this point captures. Later switches keep the user's
    // original settings instead of saving the local proxy over them. A missing or unreadable value
    // is saved as 0 or as empty text.
    if (!s.captured) {
      const auto enable = key->query(kProxyEnableValue);
      s.proxy_enable = enable ? registry_dword(*enable) : 0;
      const auto server = key->query(kProxyServerValue);
      s.proxy_server = server ? registry_text(*server) : std::string();
      s.captured = true;
    }
  }
  // A write that fails here leaves the snapshot captured, so a later switch back still restores
  // the user's values.
  if (auto r = prefixed("Failed to set ProxyEnable: ", key->set_dword(kProxyEnableValue, 1)); !r) {
    return r;
  }
  if (auto r = prefixed("Failed to set ProxyServer: ",
                        key->set_string(kProxyServerValue, proxy_server_text(host, port)));
      !r) {
    return r;
  }
  store.notify();
  return {};
}

weft::Result<void> switch_back_to_saved_proxy(ProxySettingsStore& store,
                                              PoisonMutex<ProxySnapshot>& snapshot) {
  // The snapshot is copied out so the lock is released before the key is opened and written.
  ProxySnapshot saved;
  {
    auto held = snapshot.lock();
    if (!held) return weft::Error{kLockProxyFailed};
    saved = **held;
  }
  // Nothing was ever captured, so success is returned without opening the key.
  if (!saved.captured) return {};
  auto opened = store.open();
  if (!opened) return weft::Error{std::move(opened).error()};
  const std::unique_ptr<ProxySettingsKey> key = std::move(opened).value();
  if (auto r = prefixed("Failed to restore ProxyEnable: ",
                        key->set_dword(kProxyEnableValue, saved.proxy_enable));
      !r) {
    return r;
  }
  if (auto r = prefixed("Failed to restore ProxyServer: ",
                        key->set_string(kProxyServerValue, saved.proxy_server));
      !r) {
    return r;
  }
  store.notify();
  return {};
}

}  // namespace talvo_windows

/*
 * Gives the proxy switch its registry side. InternetSettingsStore opens the per-user Internet
 * Settings key and wraps it in InternetSettingsKey, whose reads and writes turn registry status
 * codes into weft results. enable_system_proxy and restore_system_proxy each build a store per
 * call and hand it, with the proxy part of AppState, to switch_to_local_proxy or
 * switch_back_to_saved_proxy.
 */
#include "win32.proxy.hpp"

#include <wininet.h>

#include <utility>

#include "commands.hpp"
#include "win32/utf.hpp"
#include "win32/win32.error.hpp"
#include "win32/win32.registry.hpp"

namespace talvo_windows {

namespace {

constexpr const wchar_t* kInternetSettingsKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Owns the opened key, and every method works on that one handle. Value names and text arrive as
// UTF-8 and are widened before each registry call.
class InternetSettingsKey final : public ProxySettingsKey {
 public:
  explicit InternetSettingsKey(win32::UniqueHkey key) : key_(std::move(key)) {}

  // Any failed read, including a value that does not exist, gives nullopt, so a caller cannot tell
  // those cases apart. On success the raw type and bytes are returned as read.
  std::optional<RegistryValue> query(std::string_view name) override {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (win32::query_registry_value(key_.get(), win32::to_wide(name), type, data) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    return RegistryValue{type, std::move(data)};
  }

  weft::Result<void> set_dword(std::string_view name, std::uint32_t value) override {
    return outcome(win32::set_registry_dword(key_.get(), win32::to_wide(name), value));
  }

  weft::Result<void> set_string(std::string_view name, std::string_view text) override {
    return outcome(
        win32::set_registry_string(key_.get(), win32::to_wide(name), win32::to_wide(text)));
  }

 private:
  // ERROR_SUCCESS gives an empty success; any other status becomes the system's error text.
  static weft::Result<void> outcome(LSTATUS status) {
    if (status == ERROR_SUCCESS) return {};
    return weft::Error{win32::os_error_text(static_cast<DWORD>(status))};
  }

  win32::UniqueHkey key_;
};

}  // namespace

weft::Result<win32::UniqueHkey> open_proxy_settings_key() {
  win32::UniqueHkey key;
  const LSTATUS status =
      win32::open_registry_key(HKEY_CURRENT_USER, kInternetSettingsKey, KEY_READ | KEY_WRITE, key);
  if (status != ERROR_SUCCESS) {
    return weft::Error{"Failed to open Internet Settings registry key: " +
                       win32::os_error_text(static_cast<DWORD>(status))};
  }
  return key;
}

void notify_proxy_change() {
  ::InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
  ::InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
}

// An open failure passes its error text on unchanged. On success, ownership of the key moves into
// the new InternetSettingsKey.
weft::Result<std::unique_ptr<ProxySettingsKey>> InternetSettingsStore::open() {
  auto key = open_proxy_settings_key();
  if (!key) return weft::Error{std::move(key).error()};
  return std::unique_ptr<ProxySettingsKey>(
      std::make_unique<InternetSettingsKey>(std::move(key).value()));
}

void InternetSettingsStore::notify() { notify_proxy_change(); }

weft::Result<void> enable_system_proxy(AppState& state, const std::string& host,
                                       std::uint16_t port) {
  InternetSettingsStore store;
  return switch_to_local_proxy(store, state.proxy, host, port);
}

weft::Result<void> restore_system_proxy(AppState& state) {
  InternetSettingsStore store;
  return switch_back_to_saved_proxy(store, state.proxy);
}

}  // namespace talvo_windows

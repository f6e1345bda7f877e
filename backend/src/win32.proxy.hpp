#pragma once
// The per-user Internet Settings key of the registry behind the proxy switch. Windows only.

#include <memory>

#include "proxy_switch.hpp"
#include "weft/result.hpp"
#include "win32/win32.handle.hpp"

namespace talvo_windows {

// HKEY_CURRENT_USER "Software\Microsoft\Windows\CurrentVersion\Internet Settings", opened (never
// created) with KEY_READ | KEY_WRITE.
weft::Result<win32::UniqueHkey> open_proxy_settings_key();

// Tells WinINet that the settings changed, then asks it to refresh them; results are ignored.
void notify_proxy_change();

// The key above behind the proxy switch, the handle opened anew for every command call.
class InternetSettingsStore : public ProxySettingsStore {
 public:
  weft::Result<std::unique_ptr<ProxySettingsKey>> open() override;
  void notify() override;
};

}  // namespace talvo_windows

/*
 * Tests switching the per-user Internet Settings proxy to a local one and back, through an
 * in-memory store that logs each open, query, write, notification and close. The first switch
 * reads ProxyEnable and ProxyServer into a snapshot held by a PoisonMutex, then writes the local
 * values and notifies; later switches only write. A restore writes the snapshot back, and does
 * nothing before any capture. The tests check the exact order of store calls, the error texts,
 * that every key opened is closed, and what a failed open or a poisoned lock does to the capture.
 */
#include "proxy_switch.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "win32/utf.hpp"

namespace talvo_windows {
namespace {

using Log = std::vector<std::string>;

// Four bytes, least significant first: 2080 gives 20 08 00 00.
RegistryValue dword_value(std::uint32_t v) {
  return {reg_type::kDword,
          {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
           static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)}};
}

// A string value as UTF-16LE units with the terminating NUL included, so even an empty text is two
// zero bytes.
RegistryValue sz_value(std::string_view utf8) {
  RegistryValue value{reg_type::kSz, {}};
  for (char16_t u : win32::utf8_to_utf16(utf8) + u'\0') {
    value.data.push_back(static_cast<std::uint8_t>(u & 0xFF));
    value.data.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return value;
}

// An Internet Settings key in memory that records every step and fails where it is told to.
class FakeStore final : public ProxySettingsStore {
 public:
  // std::less<> lets find take a std::string_view without building a std::string.
  std::map<std::string, RegistryValue, std::less<>> values;
  Log log;
  std::optional<std::string> open_error;
  // Maps a value name to the error text a write of that name returns; such a write stores nothing.
  std::map<std::string, std::string, std::less<>> write_errors;
  // Makes every query throw from inside the locked section, which poisons the snapshot lock.
  bool throw_on_query = false;
  // Keys opened and not yet destroyed; zero after a call shows the key was released on that path
  // too.
  int open_keys = 0;

  weft::Result<std::unique_ptr<ProxySettingsKey>> open() override {
    log.push_back("open");
    // A set open_error fails before any key exists, so the log then holds "open" and no "close".
    if (open_error) return weft::Error{*open_error};
    ++open_keys;
    return std::unique_ptr<ProxySettingsKey>(std::make_unique<Key>(*this));
  }
  void notify() override { log.push_back("notify"); }

 private:
  class Key final : public ProxySettingsKey {
   public:
    explicit Key(FakeStore& store) : store_(store) {}
    // Destroying the key is what logs "close", so a log that ends in "close" means the key was
    // released after its last step.
    ~Key() override {
      --store_.open_keys;
      store_.log.push_back("close");
    }
    std::optional<RegistryValue> query(std::string_view name) override {
      store_.log.push_back("query " + std::string(name));
      if (store_.throw_on_query) throw std::runtime_error("query failed unexpectedly");
      auto it = store_.values.find(name);
      // A missing value gives no value at all, which the code under test must tell apart from a
      // value of the wrong type.
      if (it == store_.values.end()) return std::nullopt;
      return it->second;
    }
    weft::Result<void> set_dword(std::string_view name, std::uint32_t value) override {
      store_.log.push_back("set " + std::string(name) + "=" + std::to_string(value));
      return write(name, dword_value(value));
    }
    weft::Result<void> set_string(std::string_view name, std::string_view text) override {
      store_.log.push_back("set " + std::string(name) + "=" + std::string(text));
      return write(name, sz_value(text));
    }

   private:
    // A failed write keeps the earlier stored value, so the tests can see how far a failed call
    // got.
    weft::Result<void> write(std::string_view name, RegistryValue value) {
      if (auto it = store_.write_errors.find(name); it != store_.write_errors.end()) {
        return weft::Error{it->second};
      }
      store_.values[std::string(name)] = std::move(value);
      return {};
    }
    FakeStore& store_;
  };
};

constexpr const char* kLocal2080 = "http=127.0.0.1:2080;https=127.0.0.1:2080;socks=127.0.0.1:2080";
constexpr const char* kLocal2081 = "http=127.0.0.1:2081;https=127.0.0.1:2081;socks=127.0.0.1:2081";

class ProxySwitch : public ::testing::Test {
 protected:
  // Each test starts with proxying off and a server text set by the user, so a captured snapshot
  // is easy to tell from the local values.
  void SetUp() override {
    store.values["ProxyEnable"] = dword_value(0);
    store.values["ProxyServer"] = sz_value("corp.example:3128");
  }
  // Reads the snapshot under its lock; a poisoned lock fails the expectation and gives an empty
  // snapshot.
  ProxySnapshot saved() {
    auto held = snapshot.lock();
    EXPECT_TRUE(held.has_value());
    return held ? **held : ProxySnapshot{};
  }
  FakeStore store;
  PoisonMutex<ProxySnapshot> snapshot;
};

TEST(ProxyServerText, HostVerbatimPortInDecimal) {
  const struct {
    std::string host;
    std::uint16_t port;
    std::string text;
  } cases[] = {
      {"127.0.0.1", 2080, kLocal2080},
      {"", 0, "http=:0;https=:0;socks=:0"},
      {" h ", 65535, "http= h :65535;https= h :65535;socks= h :65535"},
      {"代理", 7, "http=代理:7;https=代理:7;socks=代理:7"},
  };
  // The host goes in as given, even when empty, spaced or non-ASCII, and the port in decimal with
  // no padding.
  for (const auto& c : cases) EXPECT_EQ(proxy_server_text(c.host, c.port), c.text) << c.host;
}

TEST_F(ProxySwitch, FirstEnableSavesTheUserSettingsThenWritesAndNotifies) {
  ASSERT_TRUE(switch_to_local_proxy(store, snapshot, "127.0.0.1", 2080));
  // Both values are read before either is written, and notify follows both writes but comes before
  // the close.
  EXPECT_EQ(store.log, (Log{"open", "query ProxyEnable", "query ProxyServer", "set ProxyEnable=1",
                            std::string("set ProxyServer=") + kLocal2080, "notify", "close"}));
  const ProxySnapshot s = saved();
  EXPECT_TRUE(s.captured);
  EXPECT_EQ(s.proxy_enable, 0u);
  EXPECT_EQ(s.proxy_server, "corp.example:3128");
}

TEST_F(ProxySwitch, LaterEnablesReadNothingAndRestoreGivesBackTheFirstSettings) {
  ASSERT_TRUE(switch_to_local_proxy(store, snapshot, "127.0.0.1", 2080));
  // The user changes the settings by hand between two connects.
  store.values["ProxyEnable"] = dword_value(1);
  store.values["ProxyServer"] = sz_value("by-hand:8080");
  store.log.clear();
  // No queries this time: the values set by hand are overwritten without being captured.
  ASSERT_TRUE(switch_to_local_proxy(store, snapshot, "127.0.0.1", 2081));
  EXPECT_EQ(store.log, (Log{"open", "set ProxyEnable=1",
                            std::string("set ProxyServer=") + kLocal2081, "notify", "close"}));
  EXPECT_EQ(store.values["ProxyServer"].data, sz_value(kLocal2081).data);

  const Log restore = {"open", "set ProxyEnable=0", "set ProxyServer=corp.example:3128", "notify",
                       "close"};
  // Two restores in a row both write the first values again; a restore leaves the snapshot in
  // place.
  for (int i = 0; i < 2; ++i) {
    store.log.clear();
    ASSERT_TRUE(switch_back_to_saved_proxy(store, snapshot));
    EXPECT_EQ(store.log, restore) << "restore " << i;
    EXPECT_EQ(store.values["ProxyEnable"].data, dword_value(0).data);
    EXPECT_EQ(store.values["ProxyServer"].data, sz_value("corp.example:3128").data);
  }
  EXPECT_EQ(saved().proxy_server, "corp.example:3128");
}

TEST_F(ProxySwitch, RestoreBeforeAnyEnableTouchesNothing) {
  // With nothing captured, a restore succeeds without even opening the key.
  ASSERT_TRUE(switch_back_to_saved_proxy(store, snapshot));
  EXPECT_TRUE(store.log.empty());
  EXPECT_FALSE(saved().captured);
}

// A missing ProxyEnable is saved as 0 and a ProxyServer of DWORD type as an empty text; restore
// writes these back as a zero DWORD and an empty string value.
TEST_F(ProxySwitch, UnreadableValuesAreSavedAsZeroAndEmptyAndWrittenBackSo) {
  store.values.erase("ProxyEnable");
  store.values["ProxyServer"] = dword_value(5);
  ASSERT_TRUE(switch_to_local_proxy(store, snapshot, "", 0));
  EXPECT_EQ(store.values["ProxyServer"].data, sz_value("http=:0;https=:0;socks=:0").data);
  ASSERT_TRUE(switch_back_to_saved_proxy(store, snapshot));
  EXPECT_EQ(store.values["ProxyEnable"].data, dword_value(0).data);
  EXPECT_EQ(store.values["ProxyServer"].data, sz_value("").data);
}

TEST_F(ProxySwitch, FailuresEndWithTheirTextsAndCloseTheKey) {
  const std::string os = "Access is denied. (os error 5)";
  const std::string server = std::string("set ProxyServer=") + kLocal2080;
  const std::string corp = "corp.example:3128";
  struct Case {
    const char* name;
    bool enable_first;  // a successful enable before the failing call
    bool enable;        // the failing call: enable, else restore
    std::optional<std::string> open_error;
    const char* failing_write;
    std::string error;
    Log log;
    bool captured;
    std::uint32_t proxy_enable_after;
    std::string proxy_server_after;
  } cases[] = {
      {"enable, key not opened",
       false,
       true,
       "Failed to open Internet Settings registry key: x",
       nullptr,
       "Failed to open Internet Settings registry key: x",
       {"open"},
       false,
       0,
       corp},
      {"enable, ProxyEnable not written",
       false,
       true,
       std::nullopt,
       "ProxyEnable",
       "Failed to set ProxyEnable: " + os,
       {"open", "query ProxyEnable", "query ProxyServer", "set ProxyEnable=1", "close"},
       true,
       0,
       corp},
      {"enable, ProxyServer not written",
       false,
       true,
       std::nullopt,
       "ProxyServer",
       "Failed to set ProxyServer: " + os,
       {"open", "query ProxyEnable", "query ProxyServer", "set ProxyEnable=1", server, "close"},
       true,
       1,
       corp},
      {"restore, key not opened",
       true,
       false,
       "Failed to open Internet Settings registry key: x",
       nullptr,
       "Failed to open Internet Settings registry key: x",
       {"open"},
       true,
       1,
       kLocal2080},
      {"restore, ProxyEnable not written",
       true,
       false,
       std::nullopt,
       "ProxyEnable",
       "Failed to restore ProxyEnable: " + os,
       {"open", "set ProxyEnable=0", "close"},
       true,
       1,
       kLocal2080},
      {"restore, ProxyServer not written",
       true,
       false,
       std::nullopt,
       "ProxyServer",
       "Failed to restore ProxyServer: " + os,
       {"open", "set ProxyEnable=0", "set ProxyServer=corp.example:3128", "close"},
       true,
       0,
       kLocal2080},
  };
  // Each case gets a fresh store and snapshot. The log is cleared after any preparatory switch, so
  // only the failing call's steps are compared: they stop at the failing step with no notify, and
  // still end in "close" once a key was opened.
  for (const Case& c : cases) {
    FakeStore fake;
    fake.values["ProxyEnable"] = dword_value(0);
    fake.values["ProxyServer"] = sz_value("corp.example:3128");
    PoisonMutex<ProxySnapshot> fresh;
    if (c.enable_first) ASSERT_TRUE(switch_to_local_proxy(fake, fresh, "127.0.0.1", 2080));
    fake.log.clear();
    fake.open_error = c.open_error;
    if (c.failing_write) fake.write_errors[c.failing_write] = os;

    const weft::Result<void> r = c.enable ? switch_to_local_proxy(fake, fresh, "127.0.0.1", 2080)
                                          : switch_back_to_saved_proxy(fake, fresh);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(fake.log, c.log) << c.name;
    EXPECT_EQ(fake.open_keys, 0) << c.name;
    // An enable that could not open the key captures nothing; one that failed on a write had
    // already captured, since the reads come first.
    EXPECT_EQ(fresh.lock().value()->captured, c.captured) << c.name;
    // ProxyEnable written as 1 survives a later failed ProxyServer write, and a restore that fails
    // on ProxyServer has already written ProxyEnable 0.
    EXPECT_EQ(fake.values["ProxyEnable"].data, dword_value(c.proxy_enable_after).data) << c.name;
    EXPECT_EQ(fake.values["ProxyServer"].data, sz_value(c.proxy_server_after).data) << c.name;
  }
}

// The failed open leaves the snapshot uncaptured, so the next successful enable captures the
// values as they are then, here ProxyEnable 1.
TEST_F(ProxySwitch, AKeyThatCouldNotBeOpenedLeavesTheCaptureToTheNextCall) {
  store.open_error = "Failed to open Internet Settings registry key: x";
  ASSERT_FALSE(switch_to_local_proxy(store, snapshot, "127.0.0.1", 2080));
  store.open_error.reset();
  store.values["ProxyEnable"] = dword_value(1);
  ASSERT_TRUE(switch_to_local_proxy(store, snapshot, "127.0.0.1", 2080));
  EXPECT_TRUE(saved().captured);
  EXPECT_EQ(saved().proxy_enable, 1u);
}

TEST_F(ProxySwitch, PoisonedLockEndsBothCommandsAndLeavesTheRegistryAlone) {
  store.throw_on_query = true;
  // The throw leaves the locked section, which poisons the mutex, and the key is still released.
  EXPECT_THROW((void)switch_to_local_proxy(store, snapshot, "127.0.0.1", 2080), std::runtime_error);
  EXPECT_TRUE(snapshot.poisoned());
  EXPECT_EQ(store.open_keys, 0);
  store.log.clear();

  // The enable opens the key, then fails on the poisoned lock and closes the key without writing.
  const auto enabled = switch_to_local_proxy(store, snapshot, "127.0.0.1", 2080);
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), "Failed to lock proxy state");
  EXPECT_EQ(store.log, (Log{"open", "close"}));
  // The log is not cleared first, so an unchanged log shows that the restore failed without
  // opening the key at all.
  const auto restored = switch_back_to_saved_proxy(store, snapshot);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), "Failed to lock proxy state");
  EXPECT_EQ(store.log, (Log{"open", "close"}));
  EXPECT_EQ(store.values["ProxyEnable"].data, dword_value(0).data);
}

}  // namespace
}  // namespace talvo_windows

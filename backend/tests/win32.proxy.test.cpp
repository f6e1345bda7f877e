// The system proxy switch against the registry of the test prefix: the Internet Settings key of
// the current user itself, and for failures a scratch tree that HKEY_CURRENT_USER is redirected
// to, so that no denied access or deleted key can be left on the real one.
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "commands.hpp"
#include "support/run_program.hpp"
#include "win32.proxy.hpp"
#include "win32/utf.hpp"
#include "win32/win32.error.hpp"
#include "win32/win32.handle.hpp"
#include "win32/win32.registry.hpp"

namespace talvo_windows {
namespace {

using Bytes = std::vector<BYTE>;

// Opened under HKEY_CURRENT_USER, so the redirection in RedirectedSystemProxy makes this same path
// resolve into the scratch tree.
constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const wchar_t* kScratch = L"Software\\TalvoProxySwitchTest";

constexpr const char* kLocal2080 = "http=127.0.0.1:2080;https=127.0.0.1:2080;socks=127.0.0.1:2080";

// Little-endian UTF-16, the byte layout of registry strings: u'A' (0x0041) gives 0x41, 0x00.
Bytes le16(std::u16string_view units) {
  Bytes out;
  for (char16_t u : units) {
    out.push_back(static_cast<BYTE>(u & 0xFF));
    out.push_back(static_cast<BYTE>(u >> 8));
  }
  return out;
}
// What a REG_SZ written by the switch holds: the text and one NUL.
Bytes sz(std::string_view utf8) { return le16(win32::utf8_to_utf16(utf8) + u'\0'); }
// Little-endian DWORD bytes: le32(0x10) gives 0x10, 0, 0, 0.
Bytes le32(DWORD v) {
  return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
          static_cast<BYTE>(v >> 24)};
}

// A value as the registry holds it, its type and raw bytes, compared as a whole.
struct Stored {
  DWORD type = REG_NONE;
  Bytes data;
  bool operator==(const Stored&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Stored& s) {
  os << "type " << s.type << ", bytes";
  for (BYTE b : s.data) os << ' ' << static_cast<int>(b);
  return os;
}

// A failed open is reported and the handle comes back empty, which the caller's check then
// catches.
win32::UniqueHkey open_for_test(HKEY root, const wchar_t* path) {
  win32::UniqueHkey key;
  EXPECT_EQ(win32::open_registry_key(root, path, KEY_ALL_ACCESS, key), ERROR_SUCCESS);
  return key;
}

// nullopt for any failed query, including a value that does not exist.
std::optional<Stored> stored(HKEY key, const wchar_t* name) {
  Stored s;
  if (win32::query_registry_value(key, name, s.type, s.data) != ERROR_SUCCESS) return std::nullopt;
  return s;
}

// Plants a value byte for byte. The bytes after the data are not NUL, so that the registry does
// not add a terminator of its own to a string that lacks one.
void plant(HKEY key, const wchar_t* name, const std::optional<Stored>& value) {
  // Planting nullopt deletes the value; a value that is already gone counts as done.
  if (!value) {
    const LSTATUS status = ::RegDeleteValueW(key, name);
    ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
    return;
  }
  Bytes padded = value->data;
  padded.insert(padded.end(), 4, 0xFF);
  // The length excludes the padding, so only the value's own bytes are stored.
  ASSERT_EQ(::RegSetValueExW(key, name, 0, value->type, padded.data(),
                             static_cast<DWORD>(value->data.size())),
            ERROR_SUCCESS);
}

// The snapshot is read under proxy's lock; if the lock cannot be taken, that is reported and a
// default snapshot comes back.
ProxySnapshot snapshot_of(AppState& state) {
  auto held = state.proxy.lock();
  EXPECT_TRUE(held.has_value());
  return held ? **held : ProxySnapshot{};
}

// The real Internet Settings key; the two values are put back as they were after each test.
class SystemProxy : public ::testing::Test {
 protected:
  // Saves both values' exact type and bytes, or their absence, so that TearDown can put them back
  // unchanged.
  void SetUp() override {
    key_ = open_for_test(HKEY_CURRENT_USER, kKey);
    ASSERT_TRUE(key_);
    original_enable_ = stored(key_.get(), L"ProxyEnable");
    original_server_ = stored(key_.get(), L"ProxyServer");
  }
  void TearDown() override {
    plant(key_.get(), L"ProxyEnable", original_enable_);
    plant(key_.get(), L"ProxyServer", original_server_);
  }
  void plant_values(const std::optional<Stored>& enable, const std::optional<Stored>& server) {
    plant(key_.get(), L"ProxyEnable", enable);
    plant(key_.get(), L"ProxyServer", server);
  }
  std::optional<Stored> enable_value() { return stored(key_.get(), L"ProxyEnable"); }
  std::optional<Stored> server_value() { return stored(key_.get(), L"ProxyServer"); }

  win32::UniqueHkey key_;
  std::optional<Stored> original_enable_;
  std::optional<Stored> original_server_;
};

// Each case plants ProxyEnable and ProxyServer in some type and length, enables, checks the fixed
// values written, checks what the snapshot read, and then checks the restore. In these cases a
// number comes only from a 4-byte DWORD in either byte order; all else reads as 0. Text comes from
// REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ: an odd last byte is dropped, an unpaired surrogate is
// replaced, text stops at a NUL, multi strings are joined by newlines and nothing is expanded.
// Other types read as empty.
TEST_F(SystemProxy, SavesEachTypeAndLengthByTheReadingRulesAndWritesItBack) {
  using namespace std::string_literals;
  const std::optional<Stored> missing;
  // A 300,000-character string must be saved and written back whole.
  const std::string long_text(300000, 'x');
  const struct {
    const char* name;
    std::optional<Stored> enable;
    std::optional<Stored> server;
    DWORD saved_enable;
    std::string saved_server;
  } cases[] = {
      {"both missing", missing, missing, 0, ""},
      {"dword and string", Stored{REG_DWORD, le32(1)}, Stored{REG_SZ, sz("corp:3128")}, 1,
       "corp:3128"},
      {"big-endian dword", Stored{REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}},
       Stored{REG_SZ, le16(u"no-terminator:1")}, 1, "no-terminator:1"},
      {"dword of 3 bytes, odd string", Stored{REG_DWORD, {1, 0, 0}},
       Stored{REG_SZ, {'a', 0, 'b', 0, 'c'}}, 0, "ab"},
      {"dword of 8 bytes, unpaired surrogate", Stored{REG_DWORD, {1, 0, 0, 0, 0, 0, 0, 0}},
       Stored{REG_SZ, le16(u"\xD800x\0\0"s)}, 0, "\xEF\xBF\xBDx"},
      {"qword, expand string", Stored{REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}},
       Stored{REG_EXPAND_SZ, sz("%APPDATA%\\p:1")}, 0, "%APPDATA%\\p:1"},
      {"string enable, multi string", Stored{REG_SZ, sz("1")},
       Stored{REG_MULTI_SZ, le16(u"a:1\0b:2\0\0"s)}, 0, "a:1\nb:2"},
      {"binary enable, dword server", Stored{REG_BINARY, le32(1)}, Stored{REG_DWORD, le32(7)}, 0,
       ""},
      {"empty values", Stored{REG_DWORD, {}}, Stored{REG_SZ, {}}, 0, ""},
      {"binary server", Stored{REG_DWORD, le32(0x10)}, Stored{REG_BINARY, sz("x:1")}, 0x10, ""},
      {"long string", Stored{REG_DWORD, le32(0)}, Stored{REG_SZ, sz(long_text)}, 0, long_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plant_values(c.enable, c.server);
    AppState state;
    // Enable writes DWORD 1 and the three-scheme server string, whatever was stored before.
    ASSERT_TRUE(enable_system_proxy(state, "127.0.0.1", 2080));
    EXPECT_EQ(enable_value(), (Stored{REG_DWORD, le32(1)}));
    EXPECT_EQ(server_value(), (Stored{REG_SZ, sz(kLocal2080)}));
    const ProxySnapshot saved = snapshot_of(state);
    EXPECT_TRUE(saved.captured);
    EXPECT_EQ(saved.proxy_enable, c.saved_enable);
    EXPECT_EQ(saved.proxy_server, c.saved_server);

    // Restore writes the values as read, not the original bytes: a missing or odd value comes back
    // as DWORD 0 and an empty REG_SZ.
    ASSERT_TRUE(restore_system_proxy(state));
    EXPECT_EQ(enable_value(), (Stored{REG_DWORD, le32(c.saved_enable)}));
    EXPECT_EQ(server_value(), (Stored{REG_SZ, sz(c.saved_server)}));
  }
}

// Only the first enable takes the snapshot. A second enable on a new port changes the registry but
// keeps the snapshot, and restore can run again and again, writing the saved values each time.
TEST_F(SystemProxy, RestoreGivesBackTheSettingsOfTheFirstConnectEveryTime) {
  plant_values(Stored{REG_DWORD, le32(0)}, Stored{REG_SZ, sz("corp:3128")});
  AppState state;
  ASSERT_TRUE(enable_system_proxy(state, "127.0.0.1", 2080));
  // Changed by hand between two connects.
  plant_values(Stored{REG_DWORD, le32(1)}, Stored{REG_SZ, sz("by-hand:8080")});
  ASSERT_TRUE(enable_system_proxy(state, "127.0.0.1", 2081));
  EXPECT_EQ(enable_value(), (Stored{REG_DWORD, le32(1)}));
  EXPECT_EQ(server_value(),
            (Stored{REG_SZ, sz("http=127.0.0.1:2081;https=127.0.0.1:2081;socks=127.0.0.1:2081")}));

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(restore_system_proxy(state));
    EXPECT_EQ(enable_value(), (Stored{REG_DWORD, le32(0)}));
    EXPECT_EQ(server_value(), (Stored{REG_SZ, sz("corp:3128")}));
    // Changed again: the next restore writes the saved values once more.
    plant_values(Stored{REG_DWORD, le32(1)}, Stored{REG_SZ, sz("again:1")});
  }
  const ProxySnapshot saved = snapshot_of(state);
  EXPECT_EQ(saved.proxy_enable, 0u);
  EXPECT_EQ(saved.proxy_server, "corp:3128");
}

// Restore without a snapshot succeeds and leaves the values alone, even a string without a
// terminator.
TEST_F(SystemProxy, RestoreBeforeAnyEnableWritesNothing) {
  plant_values(Stored{REG_DWORD, le32(1)}, Stored{REG_SZ, le16(u"planted:1")});
  AppState state;
  ASSERT_TRUE(restore_system_proxy(state));
  EXPECT_EQ(enable_value(), (Stored{REG_DWORD, le32(1)}));
  EXPECT_EQ(server_value(), (Stored{REG_SZ, le16(u"planted:1")}));
  EXPECT_FALSE(snapshot_of(state).captured);
}

// Host and port are written unchecked: an empty host and port 0 give "http=:0" and so on.
TEST_F(SystemProxy, EmptyHostAndPortZeroAreWrittenAsTheyAre) {
  AppState state;
  ASSERT_TRUE(enable_system_proxy(state, "", 0));
  EXPECT_EQ(server_value(), (Stored{REG_SZ, sz("http=:0;https=:0;socks=:0")}));
  EXPECT_EQ(enable_value(), (Stored{REG_DWORD, le32(1)}));
}

// The two commands as the page reaches them: through dispatch_command, here in the backend
// console, one process per run and so one snapshot per run.
TEST_F(SystemProxy, CommandsAnswerThroughTheConsole) {
  // The console sits in the bin folder beside the tests' folder.
  const std::wstring console = talvo_test::own_folder() + L"\\..\\bin\\talvo-invoke.exe";
  const auto line = [](std::string json) { return json + "\n"; };
  const std::string restore = line(R"({"cmd":"restore_system_proxy","args":{}})");
  const std::string enable =
      line(R"({"cmd":"enable_system_proxy","args":{"host":"127.0.0.1","port":2080}})");
  const std::string port_as_text =
      line(R"({"cmd":"enable_system_proxy","args":{"host":"127.0.0.1","port":"2081"}})");
  const std::string null_answer = line(R"({"ok":true,"value":null})");
  const std::string port_refused =
      line(R"x({"ok":false,"error":"invalid argument `port` of command `enable_system_proxy`: )x"
           R"x(wrong type: found a string, expected an unsigned 16-bit integer (0 to 65535)"})x");

  // ProxyEnable is missing and ProxyServer is a REG_EXPAND_SZ without a terminator, so the
  // snapshot has to read non-standard values.
  plant_values(std::nullopt, Stored{REG_EXPAND_SZ, le16(u"corp:3128")});
  // The first restore finds no snapshot and writes nothing, the enable takes the snapshot, the
  // port given as text is refused, and the last restore writes the snapshot back.
  const auto first =
      talvo_test::run_program(console, {}, restore + enable + port_as_text + restore);
  ASSERT_EQ(first.start_error, 0u);
  EXPECT_EQ(first.exit_code, 0u);
  EXPECT_EQ(first.out, null_answer + null_answer + port_refused + null_answer);
  // Saved by the enable, written back by the last restore: now a DWORD and a plain string.
  EXPECT_EQ(enable_value(), (Stored{REG_DWORD, le32(0)}));
  EXPECT_EQ(server_value(), (Stored{REG_SZ, sz("corp:3128")}));

  // A new process starts without a snapshot, so a lone enable leaves the proxy switched on.
  const auto second = talvo_test::run_program(console, {}, enable);
  ASSERT_EQ(second.start_error, 0u);
  EXPECT_EQ(second.exit_code, 0u);
  EXPECT_EQ(second.out, null_answer);
  EXPECT_EQ(enable_value(), (Stored{REG_DWORD, le32(1)}));
  EXPECT_EQ(server_value(), (Stored{REG_SZ, sz(kLocal2080)}));
}

// HKEY_CURRENT_USER redirected to a scratch key for the whole test; whatever is denied or
// deleted there goes away with it.
class RedirectedSystemProxy : public ::testing::Test {
 protected:
  // Clears anything left by an interrupted run, creates the scratch key, and redirects
  // HKEY_CURRENT_USER to it for this process.
  void SetUp() override {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kScratch, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                root_.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegOverridePredefKey(HKEY_CURRENT_USER, root_.get()), ERROR_SUCCESS);
  }
  // The override is removed first, so the final delete acts on the real HKEY_CURRENT_USER, where
  // the scratch tree lives. Both handles are closed before that delete.
  void TearDown() override {
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    settings_.reset();
    root_.reset();
    EXPECT_EQ(::RegDeleteTreeW(HKEY_CURRENT_USER, kScratch), ERROR_SUCCESS);
  }
  // Makes the Internet Settings key below the scratch root, holding the given values.
  void make_settings_key(DWORD enable, const std::string& server) {
    // Created below the scratch root, where the redirected HKEY_CURRENT_USER resolves kKey.
    ASSERT_EQ(::RegCreateKeyExW(root_.get(), kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                settings_.put(), nullptr),
              ERROR_SUCCESS);
    plant(settings_.get(), L"ProxyEnable", Stored{REG_DWORD, le32(enable)});
    plant(settings_.get(), L"ProxyServer", Stored{REG_SZ, sz(server)});
  }
  // Sets the key's access list, given in the security descriptor language.
  void set_access(const wchar_t* dacl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(dacl, SDDL_REVISION_1, &sd,
                                                                       nullptr));
    const LSTATUS status = ::RegSetKeySecurity(settings_.get(), DACL_SECURITY_INFORMATION, sd);
    ::LocalFree(sd);
    ASSERT_EQ(status, ERROR_SUCCESS);
  }
  // Denies everyone the right to set values (0x2), so that an open for writing is refused.
  void deny_writes() { set_access(L"D:(D;;0x2;;;WD)(A;;KA;;;WD)"); }
  // Grants everyone full key access (KA) again, without the deny entry.
  void allow_writes() { set_access(L"D:(A;;KA;;;WD)"); }
  bool settings_key_exists() {
    win32::UniqueHkey probe;
    // Opened under root_ directly, so the check does not depend on the redirection.
    return win32::open_registry_key(root_.get(), kKey, KEY_READ, probe) == ERROR_SUCCESS;
  }

  win32::UniqueHkey root_;
  win32::UniqueHkey settings_;
};

std::string open_failure(DWORD code) {
  return "Failed to open Internet Settings registry key: " + win32::os_error_text(code);
}

// Under the redirection the key does not exist: enable fails to open it, creates nothing and takes
// no snapshot.
TEST_F(RedirectedSystemProxy, AMissingKeyIsNeverCreated) {
  AppState state;
  const auto r = enable_system_proxy(state, "127.0.0.1", 2080);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), open_failure(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(settings_key_exists());
  EXPECT_FALSE(snapshot_of(state).captured);
}

// Opening for writing comes before the snapshot, so a refused open leaves the state without one.
// The next enable that succeeds saves the values current at that time: ProxyEnable 0, not the
// earlier 1.
TEST_F(RedirectedSystemProxy, AKeyWithoutWriteAccessFailsBeforeTheSnapshot) {
  make_settings_key(1, "corp:3128");
  deny_writes();
  AppState state;
  const auto refused = enable_system_proxy(state, "127.0.0.1", 2080);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), open_failure(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(snapshot_of(state).captured);
  EXPECT_EQ(stored(settings_.get(), L"ProxyEnable"), (Stored{REG_DWORD, le32(1)}));

  // The first call that gets the key open is the one that saves the settings.
  allow_writes();
  plant(settings_.get(), L"ProxyEnable", Stored{REG_DWORD, le32(0)});
  ASSERT_TRUE(enable_system_proxy(state, "127.0.0.1", 2080));
  EXPECT_EQ(snapshot_of(state).proxy_enable, 0u);
  EXPECT_EQ(snapshot_of(state).proxy_server, "corp:3128");

  deny_writes();
  // Restore needs write access too. When it is refused, the switched-on value 1 stays in place.
  const auto restore_refused = restore_system_proxy(state);
  ASSERT_FALSE(restore_refused);
  EXPECT_EQ(restore_refused.error(), open_failure(ERROR_ACCESS_DENIED));
  EXPECT_EQ(stored(settings_.get(), L"ProxyEnable"), (Stored{REG_DWORD, le32(1)}));
}

// The real key handle, with the key deleted behind its back once a number of writes went
// through: every later write then fails in the registry itself.
class DeletingStore final : public InternetSettingsStore {
 public:
  explicit DeletingStore(int writes_before_delete) : writes_before_delete_(writes_before_delete) {}
  // Opens the real key through the base store and wraps it, so reads and writes reach the registry
  // unchanged until the counted write.
  weft::Result<std::unique_ptr<ProxySettingsKey>> open() override {
    auto key = InternetSettingsStore::open();
    if (!key) return key;
    return std::unique_ptr<ProxySettingsKey>(
        std::make_unique<Key>(std::move(key).value(), writes_before_delete_));
  }
  // Counts notices instead of sending them, so the test can see that none followed a failed write.
  void notify() override { ++notified; }
  int notified = 0;

 private:
  class Key final : public ProxySettingsKey {
   public:
    Key(std::unique_ptr<ProxySettingsKey> inner, int writes)
        : inner_(std::move(inner)), left_(writes) {}
    std::optional<RegistryValue> query(std::string_view name) override {
      return inner_->query(name);
    }
    weft::Result<void> set_dword(std::string_view name, std::uint32_t value) override {
      before_write();
      return inner_->set_dword(name, value);
    }
    weft::Result<void> set_string(std::string_view name, std::string_view text) override {
      before_write();
      return inner_->set_string(name, text);
    }

   private:
    // left_ counts down by one on each write, and the write that finds it at zero first deletes
    // the key under the redirected root, so that write fails. With 0 the first write fails; with 1
    // the second does.
    void before_write() {
      if (left_-- == 0) EXPECT_EQ(::RegDeleteKeyW(HKEY_CURRENT_USER, kKey), ERROR_SUCCESS);
    }
    std::unique_ptr<ProxySettingsKey> inner_;
    int left_;
  };
  int writes_before_delete_;
};

// Both directions write ProxyEnable first and ProxyServer second, so failing the first or the
// second write names each value in turn. The error carries the system text for a deleted key, no
// notice is sent, and the snapshot stays taken even when switching fails.
TEST_F(RedirectedSystemProxy, AFailedWriteEndsWithItsTextAndNoNotice) {
  const std::string deleted = win32::os_error_text(ERROR_KEY_DELETED);
  const struct {
    bool restore;
    int writes_before_delete;
    std::string error;
  } cases[] = {
      {false, 0, "Failed to set ProxyEnable: " + deleted},
      {false, 1, "Failed to set ProxyServer: " + deleted},
      {true, 0, "Failed to restore ProxyEnable: " + deleted},
      {true, 1, "Failed to restore ProxyServer: " + deleted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Each case builds the key again, since the previous case deleted it.
    make_settings_key(0, "corp:3128");
    AppState state;
    // For restore, a normal enable takes the snapshot first, so the store under test only writes
    // back.
    if (c.restore) ASSERT_TRUE(enable_system_proxy(state, "127.0.0.1", 2080));
    DeletingStore store(c.writes_before_delete);
    const auto r = c.restore ? switch_back_to_saved_proxy(store, state.proxy)
                             : switch_to_local_proxy(store, state.proxy, "127.0.0.1", 2080);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(store.notified, 0);
    EXPECT_TRUE(snapshot_of(state).captured);
    EXPECT_FALSE(settings_key_exists());
  }
  // The system text for ERROR_KEY_DELETED must include its code, 1018, in this form.
  EXPECT_NE(deleted.find(" (os error 1018)"), std::string::npos) << deleted;
}

}  // namespace
}  // namespace talvo_windows

// Without a WebView2 runtime the product says what to install and ends with a failure code;
// the runtime is found where the WebView2 loader looks for it.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "weft/wv2.host.hpp"
#include "win32/utf.hpp"
#include "win32/win32.handle.hpp"
#include "win32/win32.process.hpp"

namespace {

struct Outcome {
  DWORD code = 0;
  std::string out;
  std::string err;
};

// Reads until ReadFile fails or returns zero bytes. That happens only once every write end of the
// pipe is closed, so the call blocks until the child has finished writing.
std::string drain(HANDLE pipe) {
  std::string text;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
  return text;
}

// Runs the built product with no arguments: its standard input reads from the null device, and its
// output and error go to pipes that this process reads.
Outcome run_product() {
  // bInheritHandle is TRUE, so both ends of each pipe are inheritable when created; the read ends
  // are then made non-inheritable so only the child's write ends pass to the child.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  win32::UniqueHandle out_r, out_w, err_r, err_w;
  win32::UniqueFile in;
  ::CreatePipe(out_r.put(), out_w.put(), &sa, 0);
  ::CreatePipe(err_r.put(), err_w.put(), &sa, 0);
  ::SetHandleInformation(out_r.get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_r.get(), HANDLE_FLAG_INHERIT, 0);
  win32::open_null_input(in);
  const std::wstring exe = win32::to_wide(TALVO_BUILD_DIR "/bin/talvo-windows.exe");
  win32::Process child;
  Outcome o;
  // A start failure returns 0xFFFFFFFF as the code, which no check below accepts.
  if (win32::start_process(exe, L"\"" + exe + L"\"", {in.get(), out_w.get(), err_w.get()}, child) !=
      0) {
    o.code = 0xFFFFFFFF;
    return o;
  }
  // The parent's copies of the write ends must be closed, or drain would never see end of file and
  // would block after the child exits.
  out_w.reset();
  err_w.reset();
  // Both pipes are read at once. Reading them one after another could leave the child blocked on a
  // full output pipe while this thread waits on the error pipe.
  std::thread out_reader([&] { o.out = drain(out_r.get()); });
  o.err = drain(err_r.get());
  out_reader.join();
  ::WaitForSingleObject(child.process.get(), 60000);
  ::GetExitCodeProcess(child.process.get(), &o.code);
  return o;
}

TEST(WebView2, ProductWithoutRuntimeSaysWhatToInstallAndFails) {
  // Precondition: no runtime may be registered on this machine. The other test below removes the
  // registrations and files it creates, so this holds whatever order the tests run in.
  ASSERT_FALSE(weft::find_webview2_runtime().has_value()) << "this prefix has no runtime";
  const Outcome o = run_product();
  EXPECT_EQ(o.code, 101u);
  // The expected text is the same message the library itself builds for the product's name, found
  // inside the larger error report.
  EXPECT_NE(o.err.find("error while running the application: " +
                       weft::webview2_missing_text("Brenvik VPN")),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("Microsoft Edge WebView2 Runtime"), std::string::npos);
  EXPECT_NE(o.err.find("https://developer.microsoft.com/microsoft-edge/webview2/"),
            std::string::npos);
  EXPECT_EQ(o.out, "");
}

// Writes a REG_SZ value in the 32-bit registry view, creating the key if needed. The byte count
// includes the terminating null: a 5-character value is (5 + 1) * 2 = 12 bytes.
void set_string(HKEY root, const std::wstring& key, const wchar_t* name,
                const std::wstring& value) {
  win32::UniqueHkey k;
  // An ASSERT inside a void helper only returns from the helper; the calling test goes on.
  ASSERT_EQ(::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                              nullptr, k.put(), nullptr),
            ERROR_SUCCESS);
  ::RegSetValueExW(k.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Removes the EdgeUpdate trees under both hives and both registry paths, so each case below starts
// with only the one registration it writes.
void remove_installs() {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    ::RegDeleteTreeW(root, L"Software\\Microsoft\\EdgeUpdate");
    ::RegDeleteTreeW(root, L"Software\\WOW6432Node\\Microsoft\\EdgeUpdate");
  }
}

TEST(WebView2, RuntimeIsFoundWhereTheLoaderLooks) {
  const std::wstring stable = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  const std::wstring canary = L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}";
  // Fake installs go under the temporary folder; the DLL files hold plain text, so only their
  // presence is tested.
  const auto root = std::filesystem::temp_directory_path() / L"weft-wv2-runtime";
  std::filesystem::remove_all(root);
  // Version folders as the installer lays them out, each with the library in it.
  for (const wchar_t* version : {L"131.0.2903.70", L"86.0.616.0", L"86.0.615.99", L"9.1"}) {
    const auto dll = root / version / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
    std::filesystem::create_directories(dll.parent_path());
    std::ofstream(dll) << "not a library";
  }
  // This version folder has no library, so the "no library" case must reject it even though its
  // number is the newest.
  std::filesystem::create_directories(root / L"131.0.1.1");  // an install without its library

  struct Case {
    const char* what;
    HKEY hive;
    std::wstring channel;
    std::wstring folder;   // the EBWebView value
    const wchar_t* found;  // the version found, or none
  };
  // Gives the full path of a version folder under root, used as the registered EBWebView value.
  const auto at = [&](const wchar_t* v) { return (root / v).wstring(); };
  const Case cases[] = {
      {"per machine", HKEY_LOCAL_MACHINE, stable, at(L"131.0.2903.70"), L"131.0.2903.70"},
      {"per user", HKEY_CURRENT_USER, stable, at(L"131.0.2903.70"), L"131.0.2903.70"},
      {"a trailing backslash", HKEY_LOCAL_MACHINE, stable, at(L"131.0.2903.70") + L"\\",
       L"131.0.2903.70"},
      {"the oldest version the loader takes", HKEY_LOCAL_MACHINE, stable, at(L"86.0.616.0"),
       L"86.0.616.0"},
      {"one older", HKEY_LOCAL_MACHINE, stable, at(L"86.0.615.99"), nullptr},
      {"not a version", HKEY_LOCAL_MACHINE, stable, at(L"9.1"), nullptr},
      {"no library", HKEY_LOCAL_MACHINE, stable, at(L"131.0.1.1"), nullptr},
      {"another channel", HKEY_LOCAL_MACHINE, canary, at(L"131.0.2903.70"), L"131.0.2903.70"},
  };
  for (const auto& c : cases) {
    remove_installs();
    // Each case writes one EBWebView value under ClientState in the chosen hive, keyed by the
    // channel's ID.
    set_string(c.hive, L"Software\\Microsoft\\EdgeUpdate\\ClientState\\" + c.channel, L"EBWebView",
               c.folder);
    const auto found = weft::find_webview2_runtime();
    // ASSERT stops at the first case whose found / not-found outcome is wrong, naming it through
    // c.what.
    ASSERT_EQ(found.has_value(), c.found != nullptr) << c.what;
    if (found) {
      EXPECT_EQ(found->version, c.found) << c.what;
      // The expected DLL path is built from root and the version, not from c.folder. So the
      // trailing-backslash case must still give the same path.
      EXPECT_EQ(found->dll, root / c.found / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll")
          << c.what;
    }
  }
  // The per-machine install is registered in the registry's 32-bit view.
  remove_installs();
  // This path is spelled with WOW6432Node explicitly, unlike the cases above, and must also be
  // found.
  set_string(HKEY_LOCAL_MACHINE,
             L"Software\\WOW6432Node\\Microsoft\\EdgeUpdate\\ClientState\\" + stable, L"EBWebView",
             at(L"131.0.2903.70"));
  EXPECT_TRUE(weft::find_webview2_runtime().has_value());
  remove_installs();
  // With both the registration and the folders removed, nothing must be found. This also leaves
  // the machine as the missing-runtime test requires.
  std::filesystem::remove_all(root);
  EXPECT_FALSE(weft::find_webview2_runtime().has_value());
}

}  // namespace

// Without a WebView2 runtime the product says what to install and ends with a failure code;
// the runtime is found through the EdgeUpdate registry keys.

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

std::string drain(HANDLE pipe) {
  std::string text;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
  return text;
}

Outcome run_product() {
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
  if (win32::start_process(exe, L"\"" + exe + L"\"", {in.get(), out_w.get(), err_w.get()}, child) !=
      0) {
    o.code = 0xFFFFFFFF;
    return o;
  }
  out_w.reset();
  err_w.reset();
  std::thread out_reader([&] { o.out = drain(out_r.get()); });
  o.err = drain(err_r.get());
  out_reader.join();
  ::WaitForSingleObject(child.process.get(), 60000);
  ::GetExitCodeProcess(child.process.get(), &o.code);
  return o;
}

TEST(WebView2, ProductWithoutRuntimeSaysWhatToInstallAndFails) {
  ASSERT_FALSE(weft::find_webview2_runtime().has_value()) << "this prefix has no runtime";
  const Outcome o = run_product();
  EXPECT_EQ(o.code, 101u);
  EXPECT_NE(o.err.find("error while running the application: " +
                       weft::webview2_missing_text("Brenvik VPN")),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("Microsoft Edge WebView2 Runtime"), std::string::npos);
  EXPECT_NE(o.err.find("https://developer.microsoft.com/microsoft-edge/webview2/"),
            std::string::npos);
  EXPECT_EQ(o.out, "");
}

void set_string(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  win32::UniqueHkey k;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              k.put(), nullptr),
            ERROR_SUCCESS);
  ::RegSetValueExW(k.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

TEST(WebView2, RuntimeIsFoundThroughTheEdgeUpdateKeys) {
  const std::wstring base = L"Software\\Microsoft\\EdgeUpdate\\";
  const std::wstring guid = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  const auto root = std::filesystem::temp_directory_path() / L"weft-wv2-runtime";
  std::filesystem::remove_all(root);
  const auto dll = root / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
  std::filesystem::create_directories(dll.parent_path());
  std::ofstream(dll) << "not a library";

  struct Case {
    const wchar_t* version;
    bool with_location;
    bool found;
  };
  const Case cases[] = {
      {L"131.0.2903.70", true, true},
      {L"0.0.0.0", true, false},  // what an uninstall leaves behind
      {L"", true, false},
      {L"131.0.2903.70", false, false},
  };
  for (const auto& c : cases) {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate");
    set_string(base + L"Clients\\" + guid, L"pv", c.version);
    if (c.with_location) set_string(base + L"ClientState\\" + guid, L"EBWebView", root.wstring());
    const auto found = weft::find_webview2_runtime();
    EXPECT_EQ(found.has_value(), c.found) << win32::to_utf8(c.version);
    if (found) {
      EXPECT_EQ(found->version, c.version);
      EXPECT_EQ(found->dll, dll);
    }
  }
  ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate");
  std::filesystem::remove_all(root);
  EXPECT_FALSE(weft::find_webview2_runtime().has_value());
}

}  // namespace

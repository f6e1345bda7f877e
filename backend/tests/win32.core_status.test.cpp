/*
 * Checks how CoreState becomes a reported status and its JSON text. Missing host and port are
 * reported as defaults without being written back into the state. A held process handle marks the
 * core as running and supplies the process id. Wide Windows paths are converted to UTF-8, with an
 * unpaired surrogate replaced by U+FFFD. The JSON keeps a fixed key order and null for absent
 * values.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "app_state.hpp"

namespace {

using talvo_windows::build_core_status;
using talvo_windows::core_status_json;
using talvo_windows::CoreState;

TEST(BuildCoreStatus, DefaultsAreReportedNotStored) {
  CoreState state;
  EXPECT_EQ(core_status_json(build_core_status(state)),
            R"({"running":false,"pid":null,"config_path":null,"log_path":null,)"
            R"("local_socks_host":"127.0.0.1","local_socks_port":2080,"last_error":null})");
  // The defaults shown above exist only in the report: the state itself still holds an empty host
  // and port 0.
  EXPECT_EQ(state.local_socks_host, "");
  EXPECT_EQ(state.local_socks_port, 0);

  state.local_socks_host = "10.1.2.3";
  state.local_socks_port = 1080;
  // A stored last_error is passed through unchanged, and stored host and port replace the
  // defaults.
  state.last_error = "sing-box exited with exit code: 1";
  const auto status = build_core_status(state);
  EXPECT_EQ(status.local_socks_host, "10.1.2.3");
  EXPECT_EQ(status.local_socks_port, 1080);
  EXPECT_EQ(status.last_error, state.last_error);
}

TEST(BuildCoreStatus, HeldProcessReportsItsIdAndPathsBecomeUtf8) {
  CoreState state;
  // Duplicating the pseudo handle of the current process yields a real handle with query rights,
  // so the status can look up a process id from it.
  talvo_windows::ChildProcess child;
  // A process handle of our own: its id is this process's.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(),
                              child.process.put(), PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0));
  state.core_process = std::move(child);
  state.config_path = L"C:\\Users\\\u00c5sa\\AppData\\sing-box-config.json";
  // An unpaired surrogate in a Windows file name becomes U+FFFD.
  state.log_path = std::wstring(L"C:\\x") + wchar_t(0xD800) + L"y\\sing-box.log";
  const auto status = build_core_status(state);
  EXPECT_TRUE(status.running);
  EXPECT_EQ(status.pid, GetCurrentProcessId());
  // U+00C5 becomes the two UTF-8 bytes C3 85, and U+FFFD becomes EF BF BD.
  EXPECT_EQ(status.config_path, "C:\\Users\\\xc3\x85sa\\AppData\\sing-box-config.json");
  EXPECT_EQ(status.log_path, "C:\\x\xef\xbf\xbdy\\sing-box.log");
  EXPECT_EQ(
      core_status_json(status),
      "{\"running\":true,\"pid\":" + std::to_string(GetCurrentProcessId()) +
          ",\"config_path\":\"C:\\\\Users\\\\\xc3\x85sa\\\\AppData\\\\sing-box-config.json\","
          "\"log_path\":\"C:\\\\x\xef\xbf\xbdy\\\\sing-box.log\","
          "\"local_socks_host\":\"127.0.0.1\",\"local_socks_port\":2080,\"last_error\":null}");
}

}  // namespace

#include "core_status.hpp"

#include <gtest/gtest.h>

namespace {

TEST(CoreStatusJson, SevenKeysInOrderCompact) {
  talvo_windows::CoreStatus empty;
  EXPECT_EQ(talvo_windows::core_status_json(empty),
            R"({"running":false,"pid":null,"config_path":null,"log_path":null,)"
            R"("local_socks_host":"127.0.0.1","local_socks_port":2080,"last_error":null})");

  talvo_windows::CoreStatus full;
  full.running = true;
  // This is the largest 32-bit unsigned value, so the pid must print in full, unsigned and
  // untruncated.
  full.pid = 4294967295u;
  full.config_path =
      "C:\\Users\\A \"q\"\\AppData\\Roaming\\dur.edurodirev.orizori\\sing-box-config.json";
  full.log_path = "C:\\\xe6\x97\xa5\\sing-box.log";
  full.local_socks_host = "";
  full.local_socks_port = 0;
  full.last_error = "sing-box exited with exit code: 0xc0000005: a\tb\x01\n";
  EXPECT_EQ(talvo_windows::core_status_json(full),
            "{\"running\":true,\"pid\":4294967295,"
            "\"config_path\":\"C:\\\\Users\\\\A \\\"q\\\"\\\\AppData\\\\Roaming\\\\"
            "dur.edurodirev.orizori\\\\sing-box-config.json\","
            "\"log_path\":\"C:\\\\\xe6\x97\xa5\\\\sing-box.log\","
            "\"local_socks_host\":\"\",\"local_socks_port\":0,"
            "\"last_error\":\"sing-box exited with exit code: 0xc0000005: a\\tb\\u0001\\n\"}");

  // Bytes that are not UTF-8 cannot break the reply.
  talvo_windows::CoreStatus bad;
  bad.last_error = "x\xff";
  // The cut-off three-byte sequence becomes one replacement character, while the replacement
  // character already present stays as it is. The encoded surrogate becomes three, one per byte.
  bad.config_path =
      "a\xe4\xb8"
      "b\xef\xbf\xbd\xed\xa0\x80";
  EXPECT_EQ(talvo_windows::core_status_json(bad),
            "{\"running\":false,\"pid\":null,\"config_path\":\"a\xef\xbf\xbd"
            "b\xef\xbf\xbd"
            "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\",\"log_path\":null,"
            R"("local_socks_host":"127.0.0.1","local_socks_port":2080,"last_error":"x)"
            "\xef\xbf\xbd\"}");
}

}  // namespace

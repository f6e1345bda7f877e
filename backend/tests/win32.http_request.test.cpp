// http_request_text end to end under Wine: the stand-in powershell.exe beside this test and the
// local test service (http_test_service.sh passes its ports and certificate pin).

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "commands.hpp"
#include "powershell_request.hpp"
#include "weft/base64.hpp"
#include "win32/piped_child.hpp"
#include "win32/program_search.hpp"
#include "win32/utf.hpp"
#include "win32/win32.error.hpp"

using namespace talvo_windows;
namespace fs = std::filesystem;

namespace {

// An unset variable reads as empty, so a URL built from it has nothing after the colon.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The service's ports come from the environment, and only the path varies between requests.
std::string http(const std::string& path) {
  return "http://127.0.0.1:" + env("TALVO_TEST_HTTP_PORT") + path;
}
std::string https(const std::string& path) {
  return "https://127.0.0.1:" + env("TALVO_TEST_HTTPS_PORT") + path;
}

// Sets an environment variable of this process (and so of every child) for one scope.
class ScopedEnv {
 public:
  // Called with a null buffer, GetEnvironmentVariableW returns the size needed including the NUL.
  // The second call returns the length without it, which trims the terminator from old_. Zero
  // means unset: old_ stays empty, and the destructor then removes the variable instead of setting
  // it to an empty string.
  ScopedEnv(const wchar_t* name, const std::wstring& value) : name_(name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n) {
      old_.emplace(n, L'\0');
      old_->resize(GetEnvironmentVariableW(name, old_->data(), n));
    }
    SetEnvironmentVariableW(name, value.c_str());
  }
  // A null value deletes the variable, which brings back the unset state.
  ~ScopedEnv() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

 private:
  // Points at the caller's string, which must outlive the scope; every call site passes a literal.
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The folder of this test executable, where the powershell.exe that the tests run is placed.
fs::path own_folder() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return fs::path(std::wstring(buf, n)).parent_path();
}

// The process id in the name keeps concurrent test processes apart. Anything left by an earlier
// process with the same id is removed first.
fs::path fresh_temp_dir(const char* tag) {
  fs::path dir = fs::temp_directory_path() /
                 (std::string("talvo-http-") + tag + "-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Records the command lines of the stand-in for the length of one scope.
class CommandLog {
 public:
  // The member order matters: path_ is built before env_ points TALVO_POWERSHELL_LOG at it, so
  // children started in this scope log to a fresh file.
  CommandLog()
      : path_(fresh_temp_dir("log") / "commands.txt"),
        env_(L"TALVO_POWERSHELL_LOG", path_.wstring()) {}
  // Reads the whole file on each call; a file that was never written gives no lines.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(path_));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  fs::path path_;
  ScopedEnv env_;
};

// On failure this reports the error and returns null JSON, so the expectations that follow fail on
// their own instead of the test throwing.
nlohmann::json echo(const std::string& method, const std::string& url,
                    const std::optional<std::string>& body) {
  weft::Result<std::string> r = http_request_text(method, url, body, std::nullopt);
  if (!r) {
    ADD_FAILURE() << r.error();
    return {};
  }
  return nlohmann::json::parse(r.value());
}

// Each case runs over plain HTTP and HTTPS alike. The method is given in mixed case and reaches
// the service upper-cased. A body given to GET is neither sent nor labelled with a content type.
// The POST body carries quotes, a subexpression, backticks, CR LF and non-ASCII text, all of which
// PowerShell would act on if the body were placed in the script.
TEST(HttpRequest, GetAndPostThroughPowerShell) {
  for (const std::string& base : {http("/echo"), https("/echo")}) {
    SCOPED_TRACE(base);
    // The apostrophe in the query checks that the URL passes through the script's quoting
    // unchanged.
    nlohmann::json got = echo("get", base + "?q=it's", std::string("a body that GET never sends"));
    EXPECT_EQ(got["method"], "GET");
    EXPECT_EQ(got["url"], "/echo?q=it's");
    EXPECT_EQ(got["headers"]["accept"], "application/json, text/plain, */*");
    EXPECT_EQ(got["headers"]["user-agent"], "DedozavARO-Windows/0.1.0");
    EXPECT_EQ(got["body"], "");
    EXPECT_FALSE(got["headers"].contains("content-type"));

    const std::string body =
        "{\"t\":\"it's \\\"quoted\\\" \xE2\x80\x98x\xE2\x80\x99 $(calc) `id`; \r\n\xE4\xB8\xAD\"}";
    got = echo("Post", base, body);
    EXPECT_EQ(got["method"], "POST");
    EXPECT_EQ(got["body"], body);
    EXPECT_EQ(got["headers"]["content-type"], "application/json");

    // With no body at all, the service receives zero bytes, so its base64 form is empty.
    got = echo("POST", base, std::nullopt);
    EXPECT_EQ(got["bodyBase64"], "");
  }
}

// Chinese, a Latin-1 letter and a character outside the Basic Multilingual Plane: what a page sends
// as UTF-8 reaches the service as exactly those bytes.
TEST(HttpRequest, PostBodyArrivesByteForByte) {
  const std::string bodies[] = {
      "{\"email\":\"\xE7\x94\xA8\xE6\x88\xB7@\xE4\xBE\x8B\xE5\xAD\x90.cn\",\"password\":"
      "\"\xE5\xAF\x86\xE7\xA0\x81\xC3\xA9\xE4\xB8\xAD\xE6\x96\x87\"}",
      "\xC3\xA9",
      "\xF0\x9F\x98\x80 \xE2\x80\x98q\xE2\x80\x99",
      "",
  };
  for (const std::string& url : {http("/echo"), https("/echo")}) {
    for (const std::string& body : bodies) {
      SCOPED_TRACE(url + " " + body);
      nlohmann::json got = echo("POST", url, body);
      // bodyBase64 compares the exact bytes, and body compares the same bytes as decoded text; the
      // empty body must give an empty string on both.
      EXPECT_EQ(got["bodyBase64"], weft::base64_encode(body));
      EXPECT_EQ(got["body"], body);
      EXPECT_EQ(got["headers"]["content-type"], "application/json");
    }
  }
}

// Each refused method is named in the error after upper-casing and with its spaces kept, so the
// check runs on the upper-cased, untrimmed text. The non-ASCII case shows that upper-casing can
// change the method's length.
TEST(HttpRequest, MethodIsUpperCasedAndChecked) {
  struct Case {
    std::string method, error;
  };
  const Case cases[] = {
      {" GET", "Unsupported HTTP method:  GET"}, {"delete", "Unsupported HTTP method: DELETE"},
      {"GET ", "Unsupported HTTP method: GET "}, {"po\xC3\x9Ft", "Unsupported HTTP method: POSST"},
      {"", "Unsupported HTTP method: "},
  };
  // The log is set up before the calls so that any child that did start would be recorded.
  CommandLog log;
  for (const Case& c : cases) {
    weft::Result<std::string> r = http_request_text(c.method, http("/echo"), std::nullopt, 1000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(log.lines().empty()) << "nothing is started for a refused method";
}

// The body must reach the child only on standard input. The expected command line is rebuilt from
// the same helpers, with the method upper-cased and the 2500 ms time-out appearing in the script
// as 3 seconds.
TEST(HttpRequest, CommandLineHoldsTheScriptAndNeverTheBody) {
  CommandLog log;
  const std::string secret = "body-only-\xE2\x80\x99-7f3a9c";
  const std::string url = http("/echo?x='\xE2\x80\x9B'");
  weft::Result<std::string> r = http_request_text("post", url, secret, 2500);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(nlohmann::json::parse(r.value())["body"], secret);

  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The log holds UTF-8, so the path of the program beside this executable is converted before it
  // is compared.
  const std::string program = win32::to_utf8((own_folder() / L"powershell.exe").wstring());
  EXPECT_EQ(lines[0], powershell_command_line(std::string_view(program),
                                              encode_command(request_script("POST", url, 3))));
  // The body text must not appear anywhere in the logged command line.
  EXPECT_EQ(lines[0].find(secret), std::string::npos);
}

// The body of the test service's /text/zh and /text/zhutf8.
constexpr const char* kChineseJson =
    "{\"msg\":\"\xE5\xAF\x86\xE7\xA0\x81\xC3\xA9\xE4\xB8\xAD\xE6\x96\x87\"}";

// A successful response returns the body bytes untouched, whitespace included. A body that is not
// valid UTF-8 fails with the decoder's message and the index of the first bad byte. An error
// status gives text that begins with "HTTP <code>: ".
TEST(HttpRequest, ResponseTextRules) {
  struct Case {
    std::string url;
    bool ok;
    // For failures this holds only the start of the error when it begins with "HTTP ", and the
    // whole error otherwise.
    std::string text;  // for errors: the expected beginning
  };
  const Case cases[] = {
      {http("/text/empty"), true, ""},
      {http("/text/spaces"), true, "  \n\t padded body \r\n  "},
      {https("/text/json"), true, "{\"ok\":true,\"text\":\"\xE4\xB8\xAD\xE6\x96\x87\"}"},
      // UTF-8 without a charset and with one: the bytes reach the caller as they were sent.
      {http("/text/zh"), true, kChineseJson},
      {https("/text/zhutf8"), true, kChineseJson},
      // Text in another encoding, even when its charset says so, is not UTF-8.
      {http("/text/gbk"), false,
       "Response body is not UTF-8: invalid utf-8 sequence of 1 bytes from index 3"},
      {http("/text/utf16"), false,
       "Response body is not UTF-8: invalid utf-8 sequence of 1 bytes from index 2"},
      {http("/text/notutf8"), false,
       "Response body is not UTF-8: invalid utf-8 sequence of 1 bytes from index 3"},
      {http("/text/incomplete"), false,
       "Response body is not UTF-8: incomplete utf-8 byte sequence from index 2"},
      {http("/status/404"), false, "HTTP 404: "},
      {https("/status/500"), false, "HTTP 500: "},
  };
  for (const Case& c : cases) {
    weft::Result<std::string> r = http_request_text("GET", c.url, std::nullopt, std::nullopt);
    ASSERT_EQ(r.ok(), c.ok) << c.url << ": " << (r ? r.value() : r.error());
    if (c.ok) {
      EXPECT_EQ(r.value(), c.text);
    } else if (c.text.rfind("HTTP ", 0) == 0) {
      EXPECT_EQ(r.error().rfind(c.text, 0), 0u) << r.error();
      EXPECT_EQ(r.error().find("not passed on"), std::string::npos);
    } else {
      EXPECT_EQ(r.error(), c.text);
    }
  }
}

// Three failures that carry no HTTP status. A child that exits with code 3 and writes nothing
// yields an empty error. A slow response yields PowerShell's own time-out text. An unknown
// certificate yields a trust error.
TEST(HttpRequest, FailuresWithoutAStatus) {
  {
    // A child that fails and says nothing.
    ScopedEnv quit(L"TALVO_POWERSHELL_QUIT", L"3");
    weft::Result<std::string> r = http_request_text("GET", http("/echo"), std::nullopt, 1000);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "");
  }
  // The time-out is PowerShell's alone: one second here.
  const auto start = std::chrono::steady_clock::now();
  // A time-out of 1 second against a response delayed by 8 seconds. Finishing in under 6 seconds
  // shows that the wait was cut short rather than run to its end.
  weft::Result<std::string> r = http_request_text("GET", http("/slow?ms=8000"), std::nullopt, 1);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The operation has timed out.");
  EXPECT_LT(took, std::chrono::seconds(6));

  // A certificate that is neither trusted nor the test's own is refused.
  ScopedEnv pin(L"TALVO_TEST_CERT_SHA256", std::wstring(64, L'0'));
  r = http_request_text("GET", https("/echo"), std::nullopt, 5000);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("trust relationship"), std::string::npos) << r.error();
}

// A pipe buffer is far smaller than these sizes. The call can only finish if standard input,
// output and error are served at the same time; served one after another, the child and this
// process would each wait on the other.
TEST(HttpRequest, BothStreamsAndTheInputAtOnceWithoutStalling) {
  // The child writes 12 MiB to standard error before it reads its 6 MiB input, then answers
  // with an echo of about 14 MiB.
  ScopedEnv noise(L"TALVO_POWERSHELL_NOISE", std::to_wstring(12u << 20));
  std::string body(6u << 20, 'x');
  // A letter every 4099 bytes makes the body uneven, so a dropped or shifted block changes the
  // echo.
  for (std::size_t i = 0; i < body.size(); i += 4099) body[i] = static_cast<char>('a' + i % 26);
  weft::Result<std::string> r = http_request_text("POST", http("/echo"), body, 60000);
  ASSERT_TRUE(r) << r.error().substr(0, 200);
  EXPECT_EQ(nlohmann::json::parse(r.value())["body"], body);
}

// A binary search finds the longest padding whose command line, plus its NUL, fits the
// 32,767-character limit of CreateProcess. fits always holds a length known to fit and too_long
// one known not to, and the loop stops when the two are adjacent.
TEST(HttpRequest, CommandLineLimit) {
  CommandLog log;
  // The longest URL whose command line, with its terminating NUL, fits in 32,767 characters.
  const std::wstring program = (own_folder() / L"powershell.exe").wstring();
  // The time-out of 5 matches the 5000 ms of the calls below, so the measured line is the one that
  // will actually run.
  const auto line_length = [&](const std::string& method, const std::string& url) {
    return powershell_command_line(std::wstring_view(program),
                                   encode_command(request_script(method, url, 5)))
        .size();
  };
  const std::string base = http("/echo?pad=");
  std::size_t fits = 0, too_long = 32767;  // lengths of the padding
  while (too_long - fits > 1) {
    const std::size_t mid = (fits + too_long) / 2;
    (line_length("POST", base + std::string(mid, 'p')) + 1 <= 32767 ? fits : too_long) = mid;
  }
  std::string url = base + std::string(fits, 'p');
  // Checks that the search found a long URL and did not end near zero.
  EXPECT_GT(url.size(), 11000u);
  weft::Result<std::string> r = http_request_text("POST", url, std::string(1 << 20, 'b'), 5000);
  ASSERT_TRUE(r) << r.error().substr(0, 300);
  // The service reports only the path and query, so adding back the length of the scheme, host and
  // port prefix must give the URL's full length.
  EXPECT_EQ(nlohmann::json::parse(r.value())["url"].get<std::string>().size() + http("").size(),
            url.size());
  EXPECT_EQ(log.lines().size(), 1u);

  // One character more: fails at the start with the system's error, and nothing runs; the
  // body, long as it is, does not count.
  url.push_back('p');
  r = http_request_text("POST", url, std::string(1 << 20, 'b'), 5000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to start PowerShell HTTP request: " +
                           win32::os_error_text(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(HttpRequest, AnswersThroughTheBackendConsole) {
  // talvo-invoke.exe with the stand-in beside it, as the product would find PowerShell.
  const fs::path dir = fresh_temp_dir("invoke");
  fs::copy_file(own_folder().parent_path() / "bin" / "talvo-invoke.exe", dir / "talvo-invoke.exe");
  fs::copy_file(own_folder() / "powershell.exe", dir / "powershell.exe");
  const std::wstring exe = (dir / "talvo-invoke.exe").wstring();
  // The three lines give optional arguments differently: timeoutMs as null, both body and
  // timeoutMs left out, and body null with a time-out set.
  const std::string input =
      "{\"cmd\":\"http_request_text\",\"args\":{\"method\":\"post\",\"url\":\"" + http("/echo") +
      "\",\"body\":\"it's \\\"x\\\"\",\"timeoutMs\":null}}\n"
      "{\"cmd\":\"http_request_text\",\"args\":{\"method\":\"GET\",\"url\":\"" +
      http("/text/spaces") +
      "\"}}\n"
      "{\"cmd\":\"http_request_text\",\"args\":{\"method\":\"GET\",\"url\":\"" +
      http("/status/404") + "\",\"body\":null,\"timeoutMs\":3000}}\n";
  win32::PipedChildResult run = win32::run_piped_child(exe, L"\"" + exe + L"\"", input);
  ASSERT_EQ(run.start_error, 0u);
  EXPECT_EQ(run.exit_code, 0u) << run.err;
  std::istringstream lines(run.out);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  nlohmann::json a = nlohmann::json::parse(line);
  ASSERT_EQ(a["ok"], true) << line;
  EXPECT_EQ(nlohmann::json::parse(a["value"].get<std::string>())["body"], "it's \"x\"");
  ASSERT_TRUE(std::getline(lines, line));
  // The two are compared as parsed JSON, so differences in how the answer line escapes characters
  // do not matter.
  EXPECT_EQ(nlohmann::json::parse(line),
            nlohmann::json::parse(R"({"ok":true,"value":"  \n\t padded body \r\n  "})"));
  ASSERT_TRUE(std::getline(lines, line));
  a = nlohmann::json::parse(line);
  EXPECT_EQ(a["ok"], false);
  EXPECT_EQ(a["error"].get<std::string>().rfind("HTTP 404: ", 0), 0u) << line;
  fs::remove_all(dir);
}

// The stand-in powershell.exe behaves as Windows PowerShell 5.1 would with the script's text
// forms too, so that a script that handed PowerShell text would fail the tests above. It is run
// directly here, with variants of the request script.
std::string replaced(std::string script, std::string_view from, std::string_view to) {
  // Only the first occurrence is replaced. A missing pattern is a test failure, and the script
  // then comes back unchanged.
  const std::size_t at = script.find(from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "not in the script: " << from;
    return script;
  }
  return script.replace(at, from.size(), to);
}

// Line 4 reading the body as text, line 18 writing $response.Content.
std::string with_text_forms(const std::string& script) {
  // Swaps the byte-exact forms for text forms: the body is decoded into a string before it is
  // sent, and the response is written from .Content instead of copying its raw stream.
  return replaced(
      replaced(script, "$Body = [System.Convert]::FromBase64String([Console]::In.ReadToEnd())",
               "$Body = [System.Text.Encoding]::UTF8.GetString([System.Convert]::FromBase64String("
               "[Console]::In.ReadToEnd()))"),
      "  $response.RawContentStream.WriteTo([Console]::OpenStandardOutput())",
      "  [Console]::Out.Write($response.Content)");
}

// Each byte as the ISO-8859-1 character of that value, in UTF-8.
std::string latin1_read_as_utf8(std::string_view bytes) {
  // Bytes below 0x80 are copied as they are, and every other byte becomes two: 0xE5 gives 0xC0|3 =
  // 0xC3, then 0x80|0x25 = 0xA5.
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | b >> 6));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

// Each case runs powershell.exe directly with a variant of the script, with the body
// base64-encoded on standard input. The exit code is always checked; standard output, the bytes
// the service received and standard error are checked only when the case gives them. The variants
// show that text forms lose or change bytes unless a charset is given, and that an unmodelled form
// stops the child with exit code 2.
TEST(PowerShellStandIn, ModelsWindowsPowerShellTextRules) {
  const std::string password = "\xE5\xAF\x86\xE7\xA0\x81\xC3\xA9\xE4\xB8\xAD\xE6\x96\x87";
  struct Case {
    const char* what;
    std::string script, body;
    std::uint32_t exit_code;
    std::optional<std::string> out, sent, err;  // what is checked, when given
  };
  const Case cases[] = {
      {"a string body without a charset goes out as ISO-8859-1",
       with_text_forms(request_script("POST", http("/echo"), 5)), password, 0, std::nullopt,
       std::string("??\xE9??"), std::nullopt},
      {"a string body in the charset of -ContentType",
       replaced(with_text_forms(request_script("POST", http("/echo"), 5)),
                "-ContentType 'application/json'",
                "-ContentType 'application/json; charset=utf-8'"),
       password, 0, std::nullopt, password, std::nullopt},
      {".Content of UTF-8 without a charset is read as ISO-8859-1",
       with_text_forms(request_script("GET", http("/text/zh"), 5)), "", 0,
       latin1_read_as_utf8(kChineseJson), std::nullopt, std::nullopt},
      {".Content by the response's charset",
       with_text_forms(request_script("GET", http("/text/zhutf8"), 5)), "", 0,
       std::string(kChineseJson), std::nullopt, std::nullopt},
      {".Content of GBK by its charset",
       with_text_forms(request_script("GET", http("/text/gbk"), 5)), "", 0,
       std::string("ok \xE4\xB8\xAD\xE6\x96\x87"), std::nullopt, std::nullopt},
      {".Content of UTF-16 by its charset",
       with_text_forms(request_script("GET", http("/text/utf16"), 5)), "", 0,
       std::string("\xE4\xB8\xAD\xE6\x96\x87"), std::nullopt, std::nullopt},
      {".Content of a response that is not text",
       with_text_forms(request_script("GET", http("/large?bytes=16"), 5)), "", 2, std::nullopt,
       std::nullopt,
       std::string("stand-in powershell: .Content of a response that is not text (Content-Type "
                   "\"application/octet-stream\") is a byte array, which is not modelled")},
      {"a line it does not know",
       replaced(request_script("GET", http("/echo"), 5),
                "  $response.RawContentStream.WriteTo([Console]::OpenStandardOutput())",
                "  $response.Content | Write-Output"),
       "", 2, std::string(), std::nullopt,
       std::string("stand-in powershell: line 18 of the script is not a form this stand-in "
                   "models:   $response.Content | Write-Output")},
  };
  const std::wstring program = (own_folder() / L"powershell.exe").wstring();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The command line is built as in the request test above, so the script reaches the child as
    // it would in a real request.
    win32::PipedChildResult run = win32::run_piped_child(
        program, powershell_command_line(std::wstring_view(program), encode_command(c.script)),
        weft::base64_encode(c.body));
    ASSERT_EQ(run.start_error, 0u);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    if (c.out) EXPECT_EQ(run.out, *c.out);
    if (c.sent) {
      // The echo service reports what it received as base64, so this is a byte comparison.
      EXPECT_EQ(nlohmann::json::parse(run.out)["bodyBase64"], weft::base64_encode(*c.sent))
          << run.out;
    }
    if (c.err) EXPECT_EQ(run.err, *c.err);
  }
}

// The working directory is moved into a folder holding a planted powershell.exe. PATH then lists a
// relative entry, an empty one, a relative name, a quoted empty one and finally the old working
// directory. The search list must hold only absolute folders, none of them the planted one, and a
// real request must run the program beside this executable.
TEST(ProgramSearch, NeverTheCurrentDirectory) {
  const fs::path planted = fresh_temp_dir("planted");
  const fs::path marker = planted / "ran.txt";
  // A planted powershell.exe that would leave a marker if it ran, and a program found nowhere
  // else.
  fs::copy_file(own_folder() / "powershell.exe", planted / "powershell.exe");
  // A copy under a name found nowhere else: finding it would mean that the search reached the
  // working directory.
  fs::copy_file(own_folder() / "powershell.exe", planted / "talvo-planted-probe.exe");
  wchar_t old_dir[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, old_dir);
  ASSERT_TRUE(SetCurrentDirectoryW(planted.c_str()));
  {
    // Every entry but the last is relative, empty or an empty quoted string, so only old_dir
    // should survive.
    ScopedEnv path(L"PATH", L".;;planted;\"\";" + std::wstring(old_dir));
    // The log now points at the marker, so whichever powershell.exe runs writes there a command
    // line that begins with its own path.
    ScopedEnv log(L"TALVO_POWERSHELL_LOG", marker.wstring());

    const std::vector<std::wstring> folders =
        win32::program_search_folders({L"WindowsPowerShell\\v1.0"});
    // This executable's folder, the system folder (and PowerShell's folder below it), the
    // Windows folder, then the absolute PATH entries in their order.
    wchar_t system[MAX_PATH], windows[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    const std::vector<std::wstring> expected = {own_folder().wstring(), system,
                                                std::wstring(system) + L"\\WindowsPowerShell\\v1.0",
                                                windows, old_dir};
    EXPECT_EQ(folders, expected);
    for (const std::wstring& f : folders) {
      EXPECT_FALSE(fs::path(f).is_relative()) << win32::to_utf8(f);
      EXPECT_NE(fs::path(f), planted) << win32::to_utf8(f);
    }
    EXPECT_FALSE(win32::find_program(L"talvo-planted-probe.exe", folders));
    const auto found = win32::find_program(L"powershell.exe", folders);
    ASSERT_TRUE(found);
    EXPECT_EQ(fs::path(*found), own_folder() / "powershell.exe");

    weft::Result<std::string> r = http_request_text("GET", http("/text/json"), std::nullopt, 5000);
    EXPECT_TRUE(r) << r.error();
  }
  // The old directory is restored before the checks below, since Windows will not remove a
  // process's current directory.
  SetCurrentDirectoryW(old_dir);
  // The one run went to the program beside this executable.
  const std::string logged = read_file(marker);
  EXPECT_EQ(logged.find(win32::to_utf8(planted.wstring())), std::string::npos) << logged;
  EXPECT_NE(logged.find(win32::to_utf8((own_folder() / "powershell.exe").wstring())),
            std::string::npos)
      << logged;
  fs::remove_all(planted);
}

}  // namespace

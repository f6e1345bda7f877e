// A stand-in for Windows PowerShell, for tests only. It understands exactly the command line and
// the request script that the backend's HTTP bridge writes:
//   powershell.exe -NoProfile -ExecutionPolicy Bypass -EncodedCommand <Base64 of UTF-16LE>
// It reads $Method, $Url and $TimeoutSec from the script by PowerShell's single-quote rules,
// reads the Base64 body from standard input, performs the request with WinHTTP and answers as
// the script does: the body on standard output and exit code 0; "HTTP <status>: <message>" on
// standard error and exit code 1 for an error status; a message alone and exit code 1 for any
// other failure.
//
// HTTPS is validated normally. A test may trust one more certificate, its own throwaway one,
// named by the SHA-256 of its DER bytes in hex in TALVO_TEST_CERT_SHA256; the body is sent only
// after the server has shown that certificate.
//
// For tests of the backend's pipe handling:
//   TALVO_POWERSHELL_LOG=<file>       appends each command line (UTF-8, one per line)
//   TALVO_POWERSHELL_NOISE=<bytes>    writes that many bytes to standard error before reading
//                                     standard input
//   TALVO_POWERSHELL_QUIT=<code>      exits with that code after reading standard input, without
//                                     a request and without output

// windows.h must come before the other Windows headers.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>
#include <wincrypt.h>
#include <winhttp.h>
// clang-format on

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::optional<std::wstring> env(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring v(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(name, v.data(), n);
  v.resize(got);
  return v;
}

bool write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    if (!WriteFile(h, bytes.data(), chunk, &n, nullptr)) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

[[noreturn]] void fail(std::string_view message) {
  write_all(GetStdHandle(STD_ERROR_HANDLE), message);
  ExitProcess(1);
}

// Strict standard Base64; none when the text is not.
std::optional<std::string> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else {
        if (pad) return std::nullopt;
        v[k] = value(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    const std::uint32_t n = v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3];
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>(n >> 8 & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

bool is_quote(wchar_t c) { return c == L'\'' || (c >= 0x2018 && c <= 0x201B); }

// Reads "<prefix>'literal'" at pos: any quote character followed by another one stands for one
// quote (the second); a lone one ends the literal.
std::optional<std::wstring> take_literal(std::wstring_view s, std::size_t& pos,
                                         std::wstring_view prefix) {
  if (s.substr(pos, prefix.size()) != prefix) return std::nullopt;
  std::size_t i = pos + prefix.size();
  if (i >= s.size() || !is_quote(s[i])) return std::nullopt;
  ++i;
  std::wstring value;
  while (i < s.size()) {
    if (is_quote(s[i])) {
      if (i + 1 < s.size() && is_quote(s[i + 1])) {
        value.push_back(s[i + 1]);
        i += 2;
        continue;
      }
      pos = i + 1;
      return value;
    }
    value.push_back(s[i++]);
  }
  return std::nullopt;
}

struct Request {
  std::wstring method;
  std::wstring url;
  std::uint64_t timeout_sec = 0;
};

Request parse_script(std::wstring_view s) {
  Request r;
  std::size_t pos = 0;
  auto method = take_literal(s, pos, L"\n$Method = ");
  auto url = method ? take_literal(s, pos, L"\n$Url = ") : std::nullopt;
  if (!method || !url) fail("stand-in powershell: the script has no $Method or $Url line");
  r.method = *method;
  r.url = *url;
  // The $Body line, then "$TimeoutSec = <decimal>".
  const std::size_t body = s.find(L"\n$Body = ", pos);
  const std::size_t line = body == std::wstring_view::npos ? body : s.find(L'\n', body + 1);
  constexpr std::wstring_view kTimeout = L"\n$TimeoutSec = ";
  if (body != pos || line == std::wstring_view::npos || s.substr(line, kTimeout.size()) != kTimeout)
    fail("stand-in powershell: the script has no $Body or $TimeoutSec line");
  std::size_t i = line + kTimeout.size();
  const std::size_t digits = i;
  while (i < s.size() && s[i] >= L'0' && s[i] <= L'9') {
    r.timeout_sec = r.timeout_sec * 10 + static_cast<std::uint64_t>(s[i] - L'0');
    ++i;
  }
  if (i == digits || i >= s.size() || s[i] != L'\n')
    fail("stand-in powershell: $TimeoutSec is not a number");
  return r;
}

std::string read_all(HANDLE h) {
  std::string data;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr) || n == 0) break;
    data.append(buf, n);
  }
  return data;
}

std::string sha256_hex(const BYTE* data, DWORD size) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  UCHAR digest[32] = {};
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return {};
  const bool ok = BCryptHash(alg, nullptr, 0, const_cast<BYTE*>(data), size, digest, 32) == 0;
  BCryptCloseAlgorithmProvider(alg, 0);
  if (!ok) return {};
  std::string hex;
  char b[3];
  for (UCHAR c : digest) {
    std::snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  return hex;
}

std::string lower(std::wstring_view w) {
  std::string s = narrow(w);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The .NET wording that Windows PowerShell gives for the common failures.
[[noreturn]] void fail_with(DWORD error, std::wstring_view host) {
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // how Wine reports a receive time-out
      fail("The operation has timed out.");
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      fail("The remote name could not be resolved: '" + narrow(host) + "'");
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR:
      fail("Unable to connect to the remote server");
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      fail(
          "The underlying connection was closed: Could not establish trust relationship for the "
          "SSL/TLS secure channel.");
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_INVALID_URL:
      fail("Invalid URI: The format of the URI could not be determined.");
    default:
      fail("The underlying connection was closed: An unexpected error occurred on a send. (" +
           std::to_string(error) + ")");
  }
}

struct Internet {
  HINTERNET h = nullptr;
  Internet() = default;
  explicit Internet(HINTERNET x) : h(x) {}
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  Internet& operator=(Internet&& o) noexcept {
    std::swap(h, o.h);
    return *this;
  }
  ~Internet() {
    if (h) WinHttpCloseHandle(h);
  }
};

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (auto log = env(L"TALVO_POWERSHELL_LOG")) {
    HANDLE f = CreateFileW(log->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      write_all(f, narrow(GetCommandLineW()) + "\n");
      CloseHandle(f);
    }
  }
  const wchar_t* expected[] = {L"-NoProfile", L"-ExecutionPolicy", L"Bypass", L"-EncodedCommand"};
  if (!argv || argc != 6) fail("stand-in powershell: expected exactly five arguments");
  for (int k = 0; k < 4; ++k) {
    if (std::wstring_view(argv[k + 1]) != expected[k])
      fail("stand-in powershell: unexpected argument " + narrow(argv[k + 1]));
  }
  const std::optional<std::string> script_bytes = base64_decode(narrow(argv[5]));
  if (!script_bytes || script_bytes->size() % 2 != 0)
    fail("stand-in powershell: -EncodedCommand is not Base64 of UTF-16LE text");
  std::wstring script(script_bytes->size() / 2, L'\0');
  for (std::size_t i = 0; i < script.size(); ++i) {
    script[i] = static_cast<wchar_t>(static_cast<unsigned char>((*script_bytes)[2 * i]) |
                                     static_cast<unsigned char>((*script_bytes)[2 * i + 1]) << 8);
  }
  const Request req = parse_script(script);

  if (auto noise = env(L"TALVO_POWERSHELL_NOISE")) {
    std::size_t left = std::wcstoull(noise->c_str(), nullptr, 10);
    const std::string block(1 << 16, 'e');
    while (left > 0) {
      const std::size_t n = std::min(left, block.size());
      if (!write_all(GetStdHandle(STD_ERROR_HANDLE), std::string_view(block).substr(0, n))) break;
      left -= n;
    }
  }
  const std::string input = read_all(GetStdHandle(STD_INPUT_HANDLE));
  const std::optional<std::string> body = base64_decode(input);
  if (!body) fail("Invalid length for a Base-64 char array or string.");
  if (auto quit = env(L"TALVO_POWERSHELL_QUIT")) {
    ExitProcess(static_cast<UINT>(std::wcstoul(quit->c_str(), nullptr, 10)));
  }

  URL_COMPONENTS uc{};
  uc.dwStructSize = sizeof uc;
  uc.dwSchemeLength = uc.dwHostNameLength = uc.dwUrlPathLength = uc.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(req.url.c_str(), static_cast<DWORD>(req.url.size()), 0, &uc))
    fail_with(ERROR_WINHTTP_INVALID_URL, L"");
  const std::wstring host(uc.lpszHostName, uc.dwHostNameLength);
  std::wstring path(uc.lpszUrlPath, uc.dwUrlPathLength);
  path.append(uc.lpszExtraInfo, uc.dwExtraInfoLength);
  if (path.empty()) path = L"/";
  const bool secure = uc.nScheme == INTERNET_SCHEME_HTTPS;

  // PowerShell reaches loopback addresses directly, whatever the proxy settings say.
  Internet session(WinHttpOpen(L"DedozavARO-Windows/0.1.0", WINHTTP_ACCESS_TYPE_NO_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.h) fail_with(GetLastError(), host);
  const std::uint64_t ms64 = req.timeout_sec * 1000;
  const int ms = ms64 > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms64);
  WinHttpSetTimeouts(session.h, ms, ms, ms, ms);
  Internet connection(WinHttpConnect(session.h, host.c_str(), uc.nPort, 0));
  if (!connection.h) fail_with(GetLastError(), host);

  const bool post = req.method == L"POST";
  std::wstring headers =
      L"Accept: application/json, text/plain, */*\r\nUser-Agent: DedozavARO-Windows/0.1.0\r\n";
  if (post) headers += L"Content-Type: application/json\r\n";
  const DWORD total = post ? static_cast<DWORD>(body->size()) : 0;
  const std::optional<std::wstring> pin = env(L"TALVO_TEST_CERT_SHA256");

  Internet request;
  bool pinned = false;
  for (;;) {
    request = Internet(WinHttpOpenRequest(connection.h, req.method.c_str(), path.c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                          secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request.h) fail_with(GetLastError(), host);
    WinHttpSetTimeouts(request.h, ms, ms, ms, ms);
    DWORD response_ms = static_cast<DWORD>(ms);
    WinHttpSetOption(request.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms,
                     sizeof response_ms);
    if (pinned) {
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      WinHttpSetOption(request.h, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
    }
    // Headers first, the body after the connection (and its certificate) is known.
    if (WinHttpSendRequest(request.h, headers.c_str(), static_cast<DWORD>(headers.size()),
                           WINHTTP_NO_REQUEST_DATA, 0, total, 0)) {
      break;
    }
    const DWORD e = GetLastError();
    // A certificate that the system does not trust; Wine reports it as a channel error.
    const bool untrusted =
        e == ERROR_WINHTTP_SECURE_FAILURE || e == ERROR_WINHTTP_SECURE_CHANNEL_ERROR;
    if (untrusted && secure && pin && !pinned) {
      pinned = true;
      continue;
    }
    fail_with(e, host);
  }
  if (pinned) {
    PCCERT_CONTEXT cert = nullptr;
    DWORD size = sizeof cert;
    if (!WinHttpQueryOption(request.h, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || !cert)
      fail_with(ERROR_WINHTTP_SECURE_FAILURE, host);
    const std::string hash = sha256_hex(cert->pbCertEncoded, cert->cbCertEncoded);
    CertFreeCertificateContext(cert);
    if (hash.empty() || hash != lower(*pin)) fail_with(ERROR_WINHTTP_SECURE_FAILURE, host);
  }
  std::string_view rest = post ? std::string_view(*body) : std::string_view();
  while (!rest.empty()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1 << 20));
    if (!WinHttpWriteData(request.h, rest.data(), chunk, &n)) fail_with(GetLastError(), host);
    rest.remove_prefix(n);
  }
  if (!WinHttpReceiveResponse(request.h, nullptr)) fail_with(GetLastError(), host);

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    fail_with(GetLastError(), host);
  if (status >= 400) {
    wchar_t text[256] = {};
    DWORD text_size = sizeof text;
    std::string reason;
    if (WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX,
                            text, &text_size, WINHTTP_NO_HEADER_INDEX)) {
      reason = narrow(std::wstring_view(text, text_size / sizeof(wchar_t)));
    }
    const std::string code = std::to_string(status);
    fail("HTTP " + code + ": The remote server returned an error: (" + code + ") " + reason + ".");
  }
  // The body goes out as it arrives, byte for byte.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  std::vector<char> buf(1 << 16);
  for (;;) {
    DWORD n = 0;
    if (!WinHttpReadData(request.h, buf.data(), static_cast<DWORD>(buf.size()), &n))
      fail_with(GetLastError(), host);
    if (n == 0) break;
    if (!write_all(out, std::string_view(buf.data(), n))) ExitProcess(1);
  }
  return 0;
}

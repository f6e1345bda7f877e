// A stand-in for Windows PowerShell 5.1, for tests only. It understands exactly the command line
// and the request script that the backend's HTTP bridge writes:
//   powershell.exe -NoProfile -ExecutionPolicy Bypass -EncodedCommand <Base64 of UTF-16LE>
// and nothing else: the script is read line by line against the forms below, and a script with
// any other line is refused with "stand-in powershell: line N of the script is not a form this
// stand-in models: ..." on standard error and exit code 2, as is any situation listed under
// "Not modelled" below. It never guesses what PowerShell would do.
//
// The forms it reads (line numbers of the 27-line script):
//   2, 3   $Method and $Url, single-quoted literals read by PowerShell's quote rules
//   4      $Body from standard input, either as text
//            $Body = [System.Text.Encoding]::UTF8.GetString(<the same decoded bytes>)
//          or as the decoded bytes themselves
//            $Body = [System.Convert]::FromBase64String([Console]::In.ReadToEnd())
//   5      $TimeoutSec, decimal
//   13     the POST request, whose -ContentType is a single-quoted literal
//   18     the response, either as text
//            [Console]::Out.Write($response.Content)
//          or as the raw bytes
//            $response.RawContentStream.WriteTo([Console]::OpenStandardOutput())
//   all other lines exactly as the backend writes them.
// $Method is compared with 'POST' without regard to case, as PowerShell's -eq does, and sent
// upper-cased; only GET and POST are modelled.
//
// Windows PowerShell 5.1's text rules, as modelled here (Invoke-WebRequest on .NET Framework):
// - A byte-array -Body is sent as it is. A string -Body is encoded with the charset parameter of
//   -ContentType, and with ISO-8859-1 when it names none; a character that the encoding cannot
//   represent becomes "?" (a surrogate pair one "?"). "application/json" names none, so "密码" goes
//   out as "??" and "é" as the single byte E9.
// - $response.RawContentStream holds the body bytes as received; WriteTo writes all of them,
//   wherever the stream's position stands.
// - $response.Content is text only when the media type (the Content-Type up to its first ";")
//   starts with "text/" or is one of the XML or JSON types that the cmdlet knows
//   (application/xml, application/xml-external-parsed-entity, application/xml-dtd, "+xml",
//   application/json, text/json, application/x-javascript, text/x-javascript,
//   application/javascript, text/javascript). It is decoded with the response's character set as
//   .NET Framework's HttpWebResponse.CharacterSet finds it: the value after "charset=" in the
//   Content-Type, taken as written (quotes included); for a "text/" type without one
//   "ISO-8859-1"; otherwise none, and then ISO-8859-1. So a UTF-8 body without a charset is read
//   as ISO-8859-1, one character per byte. The cmdlet looks nowhere else for a charset (later
//   PowerShell versions read HTML meta elements; 5.1 does not).
// - [Console]::OutputEncoding = UTF8 makes the next [Console]::Out and [Console]::Error writes
//   UTF-8 without a byte-order mark: .NET Framework's console writers never write a preamble,
//   whether the stream is a console or redirected. An unpaired surrogate becomes U+FFFD.
// - An error status (400 and above) ends in the catch block with "HTTP <status>: The remote
//   server returned an error: (<status>) <reason>." on standard error and exit code 1; the
//   common transport failures give .NET's wording (time-out, name resolution, connection, TLS
//   trust, URI format), anything else a message of the same shape with the WinHTTP error number.
// Character sets known here: utf-8, iso-8859-1, utf-16 (little-endian), gbk and gb2312, names
// compared without regard to case.
//
// Not modelled (refused with exit code 2):
// - .Content of a response that is not text by the rules above (5.1 gives a byte array there)
//   and media types that only the Windows registry marks as text.
// - A charset name outside the list above, in -ContentType or in a response (.NET knows many
//   more; for an unknown response charset 5.1 falls back to the system's ANSI code page).
// - A response with a Content-Encoding (5.1 would unpack gzip and deflate).
// - Standard input that is not Base64 (line 4 would fail outside the try block).
// Not modelled and not refused: how .NET replaces invalid UTF-8 in a text body (Windows' decoder
// is used, which may count U+FFFD differently in corner cases), redirects, proxies and TLS beyond
// the certificate check below, the console code page that setting OutputEncoding changes, and
// the exact wording of rarer failures.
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

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "talvo_version.h"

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

constexpr UINT kRefused = 2;

// A script or a situation that this stand-in does not model.
[[noreturn]] void refuse(std::string_view why) {
  write_all(GetStdHandle(STD_ERROR_HANDLE), "stand-in powershell: " + std::string(why));
  ExitProcess(kRefused);
}

bool is_quote(wchar_t c) { return c == L'\'' || (c >= 0x2018 && c <= 0x201B); }

wchar_t ascii_lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; }

bool equals_ignoring_case(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

enum class BodyForm { kText, kBytes };
enum class OutputForm { kContent, kRawBytes };

struct Request {
  std::wstring method;  // upper-cased
  std::wstring url;
  std::uint64_t timeout_sec = 0;
  std::wstring content_type;
  BodyForm body = BodyForm::kBytes;
  OutputForm output = OutputForm::kRawBytes;
};

// Line 4 in its two forms, line 18 in its two forms, and the fixed lines around them.
constexpr std::wstring_view kBodyAsText =
    L"$Body = [System.Text.Encoding]::UTF8.GetString([System.Convert]::FromBase64String("
    L"[Console]::In.ReadToEnd()))";
constexpr std::wstring_view kBodyAsBytes =
    L"$Body = [System.Convert]::FromBase64String([Console]::In.ReadToEnd())";
constexpr std::wstring_view kOutputContent = L"  [Console]::Out.Write($response.Content)";
constexpr std::wstring_view kOutputRawBytes =
    L"  $response.RawContentStream.WriteTo([Console]::OpenStandardOutput())";
constexpr std::wstring_view kLines6To12[] = {
    L"$ProgressPreference = 'SilentlyContinue'",
    L"$headers = @{",
    L"  'Accept' = 'application/json, text/plain, */*'",
    L"  'User-Agent' = 'DedozavARO-Windows/" TALVO_VERSION "'",
    L"}",
    L"try {",
    L"  if ($Method -eq 'POST') {",
};
constexpr std::wstring_view kPostHead =
    L"    $response = Invoke-WebRequest -Method $Method -Uri $Url -Headers $headers -Body $Body "
    L"-ContentType ";
constexpr std::wstring_view kPostTail = L" -TimeoutSec $TimeoutSec -UseBasicParsing";
constexpr std::wstring_view kLines14To17[] = {
    L"  } else {",
    L"    $response = Invoke-WebRequest -Method $Method -Uri $Url -Headers $headers -TimeoutSec "
    L"$TimeoutSec -UseBasicParsing",
    L"  }",
    L"  [Console]::OutputEncoding = [System.Text.Encoding]::UTF8",
};
constexpr std::wstring_view kLines19To27[] = {
    L"} catch {",
    L"  [Console]::OutputEncoding = [System.Text.Encoding]::UTF8",
    L"  if ($_.Exception.Response -and $_.Exception.Response.StatusCode) {",
    L"    [Console]::Error.Write(\"HTTP \" + [int]$_.Exception.Response.StatusCode + \": \" + "
    L"$_.Exception.Message)",
    L"  } else {",
    L"    [Console]::Error.Write($_.Exception.Message)",
    L"  }",
    L"  exit 1",
    L"}",
};

// Reads the script from its start, one expected piece after another; the first piece that does
// not match refuses the script, naming its line.
class ScriptReader {
 public:
  explicit ScriptReader(std::wstring_view s) : s_(s) {}

  // The whole line at the current position, line feed included.
  void line(std::wstring_view text) {
    if (!take_line(text)) refuse_line();
  }
  template <std::size_t N>
  void lines(const std::wstring_view (&texts)[N]) {
    for (std::wstring_view t : texts) line(t);
  }
  // Index of the form that the line at the current position has.
  std::size_t one_of(std::initializer_list<std::wstring_view> forms) {
    std::size_t i = 0;
    for (std::wstring_view f : forms) {
      if (take_line(f)) return i;
      ++i;
    }
    refuse_line();
  }
  // head, a single-quoted literal, tail and the line feed, as one line.
  std::wstring quoted_line(std::wstring_view head, std::wstring_view tail) {
    const std::size_t start = pos_;
    std::optional<std::wstring> value;
    if (take(head)) value = literal();
    if (!value || !take(tail) || !take(L"\n")) {
      pos_ = start;
      refuse_line();
    }
    return *value;
  }
  std::uint64_t decimal_line(std::wstring_view head) {
    const std::size_t start = pos_;
    std::uint64_t n = 0;
    bool any = false;
    if (take(head)) {
      for (; pos_ < s_.size() && s_[pos_] >= L'0' && s_[pos_] <= L'9'; ++pos_, any = true)
        n = n * 10 + static_cast<std::uint64_t>(s_[pos_] - L'0');
    }
    if (!any || !take(L"\n")) {
      pos_ = start;
      refuse_line();
    }
    return n;
  }
  void end() {
    if (pos_ != s_.size()) refuse_line();
  }

 private:
  bool take(std::wstring_view text) {
    if (s_.substr(pos_, text.size()) != text) return false;
    pos_ += text.size();
    return true;
  }
  bool take_line(std::wstring_view text) {
    if (s_.substr(pos_, text.size()) != text || s_.substr(pos_ + text.size(), 1) != L"\n")
      return false;
    pos_ += text.size() + 1;
    return true;
  }
  // A single-quoted literal: any quote character followed by another one stands for one quote
  // (the second); a lone one ends the literal.
  std::optional<std::wstring> literal() {
    if (pos_ >= s_.size() || !is_quote(s_[pos_])) return std::nullopt;
    std::wstring value;
    for (std::size_t i = pos_ + 1; i < s_.size(); ++i) {
      if (!is_quote(s_[i])) {
        value.push_back(s_[i]);
      } else if (i + 1 < s_.size() && is_quote(s_[i + 1])) {
        value.push_back(s_[++i]);
      } else {
        pos_ = i + 1;
        return value;
      }
    }
    return std::nullopt;
  }
  // Every refusal happens at the start of a line.
  [[noreturn]] void refuse_line() const {
    const std::size_t number =
        1 + static_cast<std::size_t>(std::count(s_.begin(), s_.begin() + pos_, L'\n'));
    std::wstring text(s_.substr(pos_, std::min(s_.find(L'\n', pos_), s_.size()) - pos_));
    if (pos_ == s_.size()) text = L"(the end of the script)";
    if (text.size() > 160) text = text.substr(0, 160) + L"...";
    refuse("line " + std::to_string(number) +
           " of the script is not a form this stand-in models: " + narrow(text));
  }

  std::wstring_view s_;
  std::size_t pos_ = 0;
};

Request parse_script(std::wstring_view s) {
  Request r;
  ScriptReader in(s);
  in.line(L"");
  r.method = in.quoted_line(L"$Method = ", L"");
  r.url = in.quoted_line(L"$Url = ", L"");
  r.body = in.one_of({kBodyAsText, kBodyAsBytes}) == 0 ? BodyForm::kText : BodyForm::kBytes;
  r.timeout_sec = in.decimal_line(L"$TimeoutSec = ");
  in.lines(kLines6To12);
  r.content_type = in.quoted_line(kPostHead, kPostTail);
  in.lines(kLines14To17);
  r.output = in.one_of({kOutputContent, kOutputRawBytes}) == 0 ? OutputForm::kContent
                                                               : OutputForm::kRawBytes;
  in.lines(kLines19To27);
  in.end();
  // $Method -eq 'POST' ignores case; Invoke-WebRequest sends the method upper-cased.
  if (equals_ignoring_case(r.method, L"POST")) {
    r.method = L"POST";
  } else if (equals_ignoring_case(r.method, L"GET")) {
    r.method = L"GET";
  } else {
    refuse("the method " + narrow(r.method) + " is not modelled (only GET and POST)");
  }
  return r;
}

// The encodings that a charset name can stand for here.
enum class Charset { kUtf8, kLatin1, kUtf16le, kGbk };

std::optional<Charset> charset_named(std::wstring_view name) {
  struct Name {
    std::wstring_view name;
    Charset charset;
  };
  constexpr Name kNames[] = {{L"utf-8", Charset::kUtf8},
                             {L"iso-8859-1", Charset::kLatin1},
                             {L"utf-16", Charset::kUtf16le},
                             {L"gbk", Charset::kGbk},
                             {L"gb2312", Charset::kGbk}};
  for (const Name& n : kNames)
    if (equals_ignoring_case(name, n.name)) return n.charset;
  return std::nullopt;
}

constexpr UINT kGbkCodePage = 936;

// A string's bytes in a charset; what it cannot represent becomes "?" (a surrogate pair one "?").
// Windows' UTF-8 conversion writes an unpaired surrogate as U+FFFD, as .NET's encoder does.
std::string encode(std::wstring_view w, Charset charset) {
  switch (charset) {
    case Charset::kUtf8:
      return narrow(w);
    case Charset::kLatin1: {
      std::string out;
      for (std::size_t i = 0; i < w.size(); ++i) {
        const bool pair = w[i] >= 0xD800 && w[i] <= 0xDBFF && i + 1 < w.size() &&
                          w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF;
        out.push_back(w[i] <= 0xFF ? static_cast<char>(w[i]) : '?');
        if (pair) ++i;
      }
      return out;
    }
    case Charset::kUtf16le: {
      std::string out;
      for (wchar_t c : w) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
      }
      return out;
    }
    case Charset::kGbk:
      break;
  }
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(kGbkCodePage, 0, w.data(), static_cast<int>(w.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(kGbkCodePage, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

// Bytes as text in a charset; what is invalid becomes U+FFFD.
std::wstring decode(std::string_view b, Charset charset) {
  std::wstring out;
  switch (charset) {
    case Charset::kLatin1:
      for (char c : b) out.push_back(static_cast<unsigned char>(c));
      return out;
    case Charset::kUtf16le:
      for (std::size_t i = 0; i + 1 < b.size(); i += 2)
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(b[i]) |
                                           static_cast<unsigned char>(b[i + 1]) << 8));
      if (b.size() % 2) out.push_back(0xFFFD);
      return out;
    case Charset::kUtf8:
    case Charset::kGbk:
      break;
  }
  if (b.empty()) return out;
  const UINT cp = charset == Charset::kUtf8 ? CP_UTF8 : kGbkCodePage;
  const int n = MultiByteToWideChar(cp, 0, b.data(), static_cast<int>(b.size()), nullptr, 0);
  out.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(cp, 0, b.data(), static_cast<int>(b.size()), out.data(), n);
  return out;
}

// The charset of a request's -ContentType, as System.Net.Mime.ContentType reads its parameters:
// the value of "charset" (any case), trimmed, without surrounding quotes; none when absent.
std::optional<std::wstring> request_charset(std::wstring_view content_type) {
  const auto trim = [](std::wstring_view v) {
    while (!v.empty() && (v.front() == L' ' || v.front() == L'\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == L' ' || v.back() == L'\t')) v.remove_suffix(1);
    return v;
  };
  std::size_t at = content_type.find(L';');
  while (at != std::wstring_view::npos) {
    const std::size_t next = content_type.find(L';', at + 1);
    const std::wstring_view param = content_type.substr(at + 1, next - at - 1);
    const std::size_t eq = param.find(L'=');
    if (eq != std::wstring_view::npos &&
        equals_ignoring_case(trim(param.substr(0, eq)), L"charset")) {
      std::wstring_view value = trim(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"')
        value = value.substr(1, value.size() - 2);
      return std::wstring(value);
    }
    at = next;
  }
  return std::nullopt;
}

// Whether Invoke-WebRequest makes .Content text for this Content-Type (its media type, up to the
// first ";", compared as it stands, without trimming).
bool is_text_response(std::wstring_view content_type) {
  const std::wstring_view media = content_type.substr(0, content_type.find(L';'));
  if (media.empty()) return false;
  if (media.size() >= 5 && equals_ignoring_case(media.substr(0, 5), L"text/")) return true;
  if (media.size() >= 4 && equals_ignoring_case(media.substr(media.size() - 4), L"+xml"))
    return true;
  constexpr std::wstring_view kTextTypes[] = {
      L"application/xml",     L"application/xml-external-parsed-entity",
      L"application/xml-dtd", L"application/json",
      L"text/json",           L"application/x-javascript",
      L"text/x-javascript",   L"application/javascript",
      L"text/javascript"};
  for (std::wstring_view t : kTextTypes)
    if (equals_ignoring_case(media, t)) return true;
  return false;
}

// The response's character set as HttpWebResponse.CharacterSet gives it: the text after
// "charset" (preceded by ";" or a blank), blanks and "=", up to the next ";", trimmed and taken
// as written; "ISO-8859-1" for a "text/" type without one; otherwise empty.
std::wstring response_charset(std::wstring_view content_type) {
  std::wstring lower(content_type);
  for (wchar_t& c : lower) c = ascii_lower(c);
  const auto trim = [](std::wstring_view v) {
    while (!v.empty() && iswspace(v.front())) v.remove_prefix(1);
    while (!v.empty() && iswspace(v.back())) v.remove_suffix(1);
    return std::wstring(v);
  };
  std::wstring found = trim(lower).rfind(L"text/", 0) == 0 ? L"ISO-8859-1" : L"";
  std::size_t i = lower.find(L';');
  if (i == std::wstring::npos || i == 0) return found;
  while ((i = lower.find(L"charset", i)) != std::wstring::npos) {
    i += 7;
    if (lower[i - 8] != L';' && lower[i - 8] != L' ') continue;
    while (i < lower.size() && lower[i] == L' ') ++i;
    if (i + 1 < lower.size() && lower[i] == L'=') {
      ++i;
      const std::size_t end = lower.find(L';', i);
      return trim(content_type.substr(i, end == std::wstring::npos ? end : end - i));
    }
  }
  return found;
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

// A response header's value; empty when it is absent.
std::wstring header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return {};
  value.resize(size / sizeof(wchar_t));
  return value;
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
  if (!argv || argc != 6) refuse("expected exactly five arguments");
  for (int k = 0; k < 4; ++k) {
    if (std::wstring_view(argv[k + 1]) != expected[k])
      refuse("unexpected argument " + narrow(argv[k + 1]));
  }
  const std::optional<std::string> script_bytes = base64_decode(narrow(argv[5]));
  if (!script_bytes || script_bytes->size() % 2 != 0)
    refuse("-EncodedCommand is not Base64 of UTF-16LE text");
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
  const std::optional<std::string> input_bytes = base64_decode(input);
  if (!input_bytes) refuse("standard input is not Base64");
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
  Internet session(WinHttpOpen(L"DedozavARO-Windows/" TALVO_VERSION, WINHTTP_ACCESS_TYPE_NO_PROXY,
                               WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.h) fail_with(GetLastError(), host);
  const std::uint64_t ms64 = req.timeout_sec * 1000;
  const int ms = ms64 > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms64);
  WinHttpSetTimeouts(session.h, ms, ms, ms, ms);
  Internet connection(WinHttpConnect(session.h, host.c_str(), uc.nPort, 0));
  if (!connection.h) fail_with(GetLastError(), host);

  // Only a POST carries -Body: the bytes themselves, or the text in the -ContentType's charset
  // (ISO-8859-1 when it names none).
  const bool post = req.method == L"POST";
  std::string body;
  if (post && req.body == BodyForm::kBytes) {
    body = *input_bytes;
  } else if (post) {
    Charset charset = Charset::kLatin1;
    if (const std::optional<std::wstring> name = request_charset(req.content_type);
        name && !name->empty()) {
      const std::optional<Charset> named = charset_named(*name);
      if (!named) refuse("the charset " + narrow(*name) + " of -ContentType is not modelled");
      charset = *named;
    }
    body = encode(decode(*input_bytes, Charset::kUtf8), charset);
  }
  std::wstring headers =
      L"Accept: application/json, text/plain, */*\r\nUser-Agent: DedozavARO-Windows/" TALVO_VERSION
      "\r\n";
  if (post) headers += L"Content-Type: " + req.content_type + L"\r\n";
  const DWORD total = static_cast<DWORD>(body.size());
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
  std::string_view rest = body;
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
  if (!header(request.h, WINHTTP_QUERY_CONTENT_ENCODING).empty())
    refuse("a response with a Content-Encoding is not modelled");
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  std::vector<char> buf(1 << 16);
  const auto read = [&](DWORD& n) {
    if (!WinHttpReadData(request.h, buf.data(), static_cast<DWORD>(buf.size()), &n))
      fail_with(GetLastError(), host);
    return n != 0;
  };
  if (req.output == OutputForm::kRawBytes) {
    // RawContentStream: the body goes out as it arrives, byte for byte.
    for (DWORD n = 0; read(n);) {
      if (!write_all(out, std::string_view(buf.data(), n))) ExitProcess(1);
    }
    return 0;
  }
  // .Content: the body decoded as text, then written through the UTF-8 console writer.
  const std::wstring content_type = header(request.h, WINHTTP_QUERY_CONTENT_TYPE);
  if (!is_text_response(content_type))
    refuse(".Content of a response that is not text (Content-Type \"" + narrow(content_type) +
           "\") is a byte array, which is not modelled");
  const std::wstring name = response_charset(content_type);
  std::optional<Charset> charset = Charset::kLatin1;
  if (!name.empty()) charset = charset_named(name);
  if (!charset) refuse("the response charset " + narrow(name) + " is not modelled");
  std::string received;
  for (DWORD n = 0; read(n);) received.append(buf.data(), n);
  if (!write_all(out, encode(decode(received, *charset), Charset::kUtf8))) ExitProcess(1);
  return 0;
}

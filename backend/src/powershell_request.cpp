#include "powershell_request.hpp"

#include "encoding.hpp"
#include "talvo_version.h"
#include "unicode_text.hpp"
#include "weft/base64.hpp"

namespace talvo_windows {

namespace {

constexpr std::string_view kScriptHead = "\n$Method = '";
constexpr std::string_view kScriptUrl = "'\n$Url = '";
// The body and the response travel as bytes, never as PowerShell text: Windows PowerShell 5.1
// encodes a string -Body as ISO-8859-1 when the content type names no charset (every character
// above U+00FF would become "?"), and decodes $response.Content by the response's charset, again
// ISO-8859-1 when there is none. A byte array is sent as it is, and RawContentStream holds the
// bytes as received (WriteTo writes all of them, wherever the stream's position stands), so the
// UTF-8 check of powershell_outcome judges what the server really sent.
constexpr std::string_view kScriptBody =
    "'\n"
    "$Body = [System.Convert]::FromBase64String([Console]::In.ReadToEnd())\n"
    "$TimeoutSec = ";
constexpr std::string_view kScriptTail =
    "\n"
    "$ProgressPreference = 'SilentlyContinue'\n"
    "$headers = @{\n"
    "  'Accept' = 'application/json, text/plain, */*'\n"
    "  'User-Agent' = 'DedozavARO-Windows/" TALVO_VERSION
    "'\n"
    "}\n"
    "try {\n"
    "  if ($Method -eq 'POST') {\n"
    "    $response = Invoke-WebRequest -Method $Method -Uri $Url -Headers $headers -Body $Body "
    "-ContentType 'application/json' -TimeoutSec $TimeoutSec -UseBasicParsing\n"
    "  } else {\n"
    "    $response = Invoke-WebRequest -Method $Method -Uri $Url -Headers $headers "
    "-TimeoutSec $TimeoutSec -UseBasicParsing\n"
    "  }\n"
    "  [Console]::OutputEncoding = [System.Text.Encoding]::UTF8\n"
    "  $response.RawContentStream.WriteTo([Console]::OpenStandardOutput())\n"
    "} catch {\n"
    "  [Console]::OutputEncoding = [System.Text.Encoding]::UTF8\n"
    "  if ($_.Exception.Response -and $_.Exception.Response.StatusCode) {\n"
    "    [Console]::Error.Write(\"HTTP \" + [int]$_.Exception.Response.StatusCode + \": \" + "
    "$_.Exception.Message)\n"
    "  } else {\n"
    "    [Console]::Error.Write($_.Exception.Message)\n"
    "  }\n"
    "  exit 1\n"
    "}\n";

// The UTF-8 forms of U+2018 to U+201B share the first two bytes E2 80 and end in 98 to 9B.
void append_escaped(std::string& out, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    if (b == '\'') {
      len = 1;
    } else if (b == 0xE2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80) {
      const auto c = static_cast<unsigned char>(text[i + 2]);
      if (c >= 0x98 && c <= 0x9B) len = 3;
    }
    if (len == 0) continue;
    out.append(text.substr(start, i + len - start));
    out.append(text.substr(i, len));
    i += len - 1;
    start = i + 1;
  }
  out.append(text.substr(start));
}

}  // namespace

std::string escape_ps_single_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  append_escaped(out, text);
  return out;
}

std::uint64_t timeout_seconds(std::optional<std::uint64_t> timeout_ms) noexcept {
  const std::uint64_t ms = timeout_ms.value_or(15000);
  // Rounded up without overflow near the largest value.
  const std::uint64_t sec = ms / 1000 + (ms % 1000 != 0 ? 1 : 0);
  return sec == 0 ? 1 : sec;
}

std::string request_script(std::string_view method, std::string_view url,
                           std::uint64_t timeout_sec) {
  const std::string seconds = std::to_string(timeout_sec);
  std::string script;
  script.reserve(kScriptHead.size() + kScriptUrl.size() + kScriptBody.size() + kScriptTail.size() +
                 method.size() + url.size() + seconds.size() + 16);
  script.append(kScriptHead);
  append_escaped(script, method);
  script.append(kScriptUrl);
  append_escaped(script, url);
  script.append(kScriptBody);
  script.append(seconds);
  script.append(kScriptTail);
  return script;
}

std::string encode_command(std::string_view script) {
  return weft::base64_encode(utf16le_bytes(script));
}

weft::Result<std::string> powershell_outcome(std::uint32_t exit_code, std::string out,
                                             std::string_view err) {
  if (exit_code != 0) {
    std::string err_text = decode_utf8_lossy(err);
    std::string_view trimmed = trim_white_space(err_text);
    if (!trimmed.empty()) return weft::Error{std::string(trimmed)};
    std::string out_text = decode_utf8_lossy(out);
    return weft::Error{std::string(trim_white_space(out_text))};
  }
  if (const std::optional<Utf8Error> e = find_utf8_error(out)) {
    return weft::Error{"Response body is not UTF-8: " + utf8_error_text(*e)};
  }
  return std::move(out);
}

}  // namespace talvo_windows

// http_request_text: one HTTP request through Windows PowerShell. The request script travels on
// the command line, the body as Base64 on the child's standard input.

#include <optional>
#include <string>

#include "commands.hpp"
#include "powershell_request.hpp"
#include "unicode_text.hpp"
#include "weft/base64.hpp"
#include "win32/piped_child.hpp"
#include "win32/program_search.hpp"
#include "win32/win32.error.hpp"

namespace talvo_windows {

namespace {

constexpr std::string_view kStartFailed = "Failed to start PowerShell HTTP request: ";

}  // namespace

weft::Result<std::string> http_request_text(const std::string& method, const std::string& url,
                                            const std::optional<std::string>& body,
                                            std::optional<std::uint64_t> timeout_ms) {
  // The method is compared in upper case, so "get" and "Post" pass. Anything else, such as PUT,
  // fails before any process is looked for.
  const std::string upper = to_upper(method);
  if (upper != "GET" && upper != "POST") {
    return weft::Error{"Unsupported HTTP method: " + upper};
  }
  // Only the method, the URL and the timeout converted by timeout_seconds go into the script. The
  // body is not passed to request_script.
  const std::string script = request_script(upper, url, timeout_seconds(timeout_ms));

  // Windows PowerShell lives in WindowsPowerShell\v1.0 below the system folder.
  const std::optional<std::wstring> program = win32::find_program(
      L"powershell.exe", win32::program_search_folders({L"WindowsPowerShell\\v1.0"}));
  // When no powershell.exe is found in the searched folders, the call fails as a start failure,
  // carrying the system text for file not found.
  if (!program) {
    return weft::Error{std::string(kStartFailed) + win32::os_error_text(ERROR_FILE_NOT_FOUND)};
  }
  std::wstring command_line =
      powershell_command_line(std::wstring_view(*program), encode_command(script));

  // Without a body the child's standard input gets an empty string.
  const std::string input = body ? weft::base64_encode(*body) : std::string();
  win32::PipedChildResult child = win32::run_piped_child(*program, std::move(command_line), input);
  // A start error ends the call before any output is looked at. Once the child has started, a
  // failure reading its pipes is reported ahead of the exit code.
  if (child.start_error != 0) {
    return weft::Error{std::string(kStartFailed) + win32::os_error_text(child.start_error)};
  }
  if (child.io_error != 0) {
    return weft::Error{"Failed to read PowerShell HTTP request output: " +
                       win32::os_error_text(child.io_error)};
  }
  // The exit code and both streams go to powershell_outcome, which builds the final text or error.
  return powershell_outcome(child.exit_code, std::move(child.out), child.err);
}

}  // namespace talvo_windows

// talvo-invoke: runs the page's commands from standard input, one JSON object per line:
//   {"cmd": "core_status"}
//   {"cmd": "start_core", "args": {"configText": "...", "localSocksHost": "", "localSocksPort": 0}}
// and answers each on its own line with {"ok":true,"value":...} or {"ok":false,"error":"..."}.
// One AppState serves the whole run; the application is the product's (its identifier, its
// resource directory = this program's folder). Ends with exit code 0 at the end of input.

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app_state.hpp"
#include "console_line.hpp"
#include "context.hpp"
#include "dispatch.hpp"

int main() {
  // Bytes in and out unchanged: UTF-8, lines ended by "\n" alone.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);

  weft::Builder builder;
  if (auto managed = builder.manage(std::make_unique<talvo_windows::AppState>()); !managed) {
    std::fprintf(stderr, "talvo-invoke: %s\n", managed.error().c_str());
    return 1;
  }
  builder.invoke_handler(talvo_windows::dispatch_command);
  auto app = builder.build(talvo_windows::build_context());
  if (!app) {
    std::fprintf(stderr, "talvo-invoke: %s\n", app.error().c_str());
    return 1;
  }

  std::string line;
  int c = 0;
  bool pending = false;
  const auto answer = [&] {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string out = talvo_windows::answer_console_line(app.value(), line) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    line.clear();
  };
  while ((c = std::getchar()) != EOF) {
    if (c == '\n') {
      answer();
      pending = false;
    } else {
      line.push_back(static_cast<char>(c));
      pending = true;
    }
  }
  // A last line without its line feed still counts.
  if (pending) answer();
  return 0;
}

#pragma once
// The loopback host: a development and test host in which any browser acts as the web view.
// It answers the application origin (the page and the command bridge) over HTTP/1.1 on
// 127.0.0.1 only, at the origin http://127.0.0.1:PORT, and gives every HTML document it serves
// the invoke function in a script placed in the document's head. Calls are accepted only from
// that origin and with the process's key, and run on the main thread one at a time.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "weft/assets.hpp"
#include "weft/result.hpp"

namespace weft {

class App;

struct LoopbackOptions {
  // 0: a free port chosen by the system.
  std::uint16_t port = 0;
  // When set, the host also ends (exit code 0) once its standard input reaches its end.
  bool until_stdin_closes = false;
  // Where the listening line "talvo-preview listening on http://127.0.0.1:PORT/" goes, with
  // `announce_prefix` in place of the program name.
  std::FILE* announce = stdout;
  std::string announce_prefix = "weft loopback host";
};

// Runs until the process is ended (or stdin closes, see the options); the exit code.
Result<int> run_loopback(App& app, const AssetProvider& assets, const LoopbackOptions& options);

}  // namespace weft

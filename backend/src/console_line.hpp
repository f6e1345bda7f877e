#pragma once
// One line of the backend console: a JSON object {"cmd": NAME, "args": VALUE} ("args" may be
// absent) in, one JSON line out: {"ok":true,"value":VALUE} with the reply's JSON text exactly as
// the page receives it, or {"ok":false,"error":TEXT}.

#include <string>
#include <string_view>

#include "weft/app.hpp"

namespace talvo_windows {

// Runs the call of one input line (without its line end) through the application and gives the
// output line (without its line end). Every line gets exactly one answer.
std::string answer_console_line(weft::App& app, std::string_view line);

}  // namespace talvo_windows

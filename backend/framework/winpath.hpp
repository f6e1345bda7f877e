#pragma once
// Windows path texts, handled as strings so that the same rules hold on every build machine:
// "\" and "/" both separate, "C:" drive prefixes and "\\server\share" roots are kept whole,
// and results are written with "\".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace weft::winpath {

// The root of a path: "C:\", "C:", "\\server\share\", "\" or "".
std::string_view root(std::string_view path);
bool is_absolute(std::string_view path);
// Lexical normal form: separators become "\", "." parts go, ".." removes the part before it
// (never above the root), repeated separators fold. An empty result is ".".
std::string normalize(std::string_view path);
// Joins the parts; an absolute part starts over. The result is normalized.
std::string join(const std::vector<std::string>& parts);
// The path without its last component; "." when it has none, the root for a root's child.
std::string dirname(std::string_view path);
// The last component; when `ext` is given and the name ends with it (and is longer), that end
// is cut off.
std::string basename(std::string_view path, std::optional<std::string_view> ext = std::nullopt);
// The extension of the last component without its dot; none when it has none. A leading dot
// (".profile") is no extension.
std::optional<std::string> extname(std::string_view path);

}  // namespace weft::winpath

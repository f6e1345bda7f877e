// The built-in path commands: base directories and Windows path handling.

#include "builtins_shared.hpp"
#include "winpath.hpp"

namespace weft::builtin {
namespace {

// The name in "directory" is passed unchanged to the host's base_directory, whose error ends the
// call for an unknown name.
Result<Json> resolve_directory(BuiltinEnvironment& env, const CommandKey& key, const Args& args) {
  WEFT_TRY_ASSIGN(dir, args.text("directory"));
  WEFT_TRY_ASSIGN(rel, args.optional_text("path"));
  if (!env.base_directory) return refusal(key, "no base directories");
  WEFT_TRY_ASSIGN(base, env.base_directory(dir));
  // With "path" given, it is joined onto the base; without it, the base alone is normalized.
  return Json(rel ? winpath::join({base, *rel}) : winpath::normalize(base));
}

Result<Json> resolve(BuiltinEnvironment& env, const CommandKey& key, const Args& args) {
  WEFT_TRY_ASSIGN(paths, args.texts("paths"));
  std::string joined = winpath::join(paths);
  // The base directory named "current" is asked for only when the joined paths are relative, so an
  // absolute result works even without base directories.
  if (!winpath::is_absolute(joined)) {
    if (!env.base_directory) return refusal(key, "no current folder");
    WEFT_TRY_ASSIGN(cwd, env.base_directory("current"));
    // Example: ["a","b"] is first joined to a relative path from "a" and "b", and that is then
    // joined onto the current folder's path.
    joined = winpath::join({cwd, joined});
  }
  return Json(joined);
}

Result<Json> normalize(BuiltinEnvironment&, const CommandKey&, const Args& args) {
  WEFT_TRY_ASSIGN(p, args.text("path"));
  return Json(winpath::normalize(p));
}

Result<Json> join(BuiltinEnvironment&, const CommandKey&, const Args& args) {
  WEFT_TRY_ASSIGN(paths, args.texts("paths"));
  return Json(winpath::join(paths));
}

Result<Json> dirname(BuiltinEnvironment&, const CommandKey&, const Args& args) {
  WEFT_TRY_ASSIGN(p, args.text("path"));
  return Json(winpath::dirname(p));
}

Result<Json> extname(BuiltinEnvironment&, const CommandKey& key, const Args& args) {
  WEFT_TRY_ASSIGN(p, args.text("path"));
  auto ext = winpath::extname(p);
  // A path with no extension is refused instead of answered with an empty string.
  if (!ext) return refusal(key, "the path has no extension");
  return Json(*ext);
}

Result<Json> basename(BuiltinEnvironment&, const CommandKey&, const Args& args) {
  WEFT_TRY_ASSIGN(p, args.text("path"));
  WEFT_TRY_ASSIGN(ext, args.optional_text("ext"));
  // With "ext" given, the basename overload that takes the extension is used; without it, the
  // one-argument form is used.
  return Json(ext ? winpath::basename(p, *ext) : winpath::basename(p));
}

Result<Json> is_absolute(BuiltinEnvironment&, const CommandKey&, const Args& args) {
  WEFT_TRY_ASSIGN(p, args.text("path"));
  return Json(winpath::is_absolute(p));
}

// Every path command is granted by default and has its own handler.
constexpr Command kCommands[] = {
    {"resolve_directory", true, resolve_directory},
    {"resolve", true, resolve},
    {"normalize", true, normalize},
    {"join", true, join},
    {"dirname", true, dirname},
    {"extname", true, extname},
    {"basename", true, basename},
    {"is_absolute", true, is_absolute},
};

}  // namespace

constinit const Set path_set{"path", kCommands};

}  // namespace weft::builtin

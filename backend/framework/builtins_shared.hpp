#pragma once
// What the files of the built-in command sets share: the row type of a set's table, the reader
// of a command's arguments and the helpers that several sets use.
//
// Each set lives in builtins_<set>.cpp and names its commands once, in a table of rows {command,
// granted by default, handler} in the set's fixed order. The handler look-up (builtins.cpp) and
// the permission manifests (permissions.cpp, through builtin_command_sets()) are both made from
// these tables.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "builtins.hpp"

namespace weft::builtin {

// Reads the members of a built-in command's argument object; each refusal names the command
// and the member. A member that is null counts as missing.
class Args {
 public:
  Args(const CommandKey& key, const Json& json) : key_(key), json_(json) {}

  // The argument object as it came.
  const Json& json() const { return json_; }
  const Json* find(std::string_view member) const;
  Result<std::string> text(std::string_view member) const;
  Result<std::optional<std::string>> optional_text(std::string_view member) const;
  Result<double> number(std::string_view member) const;
  Result<std::uint32_t> u32(std::string_view member) const;
  Result<std::vector<std::uint8_t>> bytes(std::string_view member) const;
  Result<std::vector<std::string>> texts(std::string_view member) const;
  // A value to pass on as it came, null when missing: each number as a double holds it.
  Result<Json> passed_on(std::string_view member) const;

 private:
  Error missing(std::string_view member) const;
  Error wrong(std::string_view member, std::string_view expected) const;
  const CommandKey& key_;
  const Json& json_;
};

using Handler = Result<Json> (*)(BuiltinEnvironment& env, const CommandKey& key, const Args& args);

// One row of a set's table.
struct Command {
  std::string_view name;
  bool granted_by_default;
  // None where the set's `others` answers the command.
  Handler handler = nullptr;
};

struct Set {
  std::string_view name;
  std::span<const Command> commands;
  // Answers every command of the set that has no handler of its own, and every name the set
  // does not offer; none: such a command is not available on this platform.
  Handler others = nullptr;
};

// The sets, each defined in its own file.
extern const Set path_set;
extern const Set event_set;
extern const Set window_set;
extern const Set webview_set;
extern const Set app_set;
extern const Set image_set;
extern const Set resources_set;
extern const Set menu_set;
extern const Set tray_set;

// "<set>:<command>"
std::string name_of(const CommandKey& key);
// The refusal "command <set>:<command>: <why>".
Error refusal(const CommandKey& key, std::string_view why);

Json point_json(Point p);
Json extent_json(Extent e);

// The host's event hub, or the refusal of a host that has none.
Result<EventHub*> events_of(const BuiltinEnvironment& env, const CommandKey& key);
// The host's resource table, or the refusal of a host that has none.
Result<ResourceTable*> resources_of(const BuiltinEnvironment& env, const CommandKey& key);

// The argument "event", refused unless it is a valid event name.
Result<std::string> event_name(const CommandKey& key, const Args& args);

// Holds the image for the page; the value is its resource id.
Json hold_image(ResourceTable& resources, std::shared_ptr<Image> image);

}  // namespace weft::builtin

// Declares `var` as the value of the Result `expr`, or returns its error.
#define WEFT_TRY_ASSIGN(var, expr)                                               \
  auto var##_result = (expr);                                                    \
  if (!var##_result.ok()) return ::weft::Error{std::move(var##_result).error()}; \
  auto var = std::move(var##_result).value()

namespace weft::builtin {

// The window or web view (`kind` names which) that the argument "label" names among `all`, or
// else the calling one.
template <class Access>
Result<Access*> addressed(const std::vector<Access*>& all, Access* calling, std::string_view kind,
                          const CommandKey& key, const Args& args) {
  WEFT_TRY_ASSIGN(label, args.optional_text("label"));
  if (!label) {
    if (calling == nullptr) return refusal(key, "the call comes from no " + std::string(kind));
    return calling;
  }
  for (auto* one : all) {
    if (one->label() == *label) return one;
  }
  return refusal(key, "no " + std::string(kind) + " has the label " + *label);
}

// A change goes to the calling window or web view, which carries it out or says why not.
template <class Access>
Result<Json> change_calling(Access* calling, std::string_view kind, const CommandKey& key,
                            const Args& args) {
  if (calling == nullptr) return refusal(key, "the call comes from no " + std::string(kind));
  if (auto r = calling->change(key.command, args.json()); !r.ok()) {
    return Error{std::move(r).error()};
  }
  return Json(nullptr);
}

}  // namespace weft::builtin

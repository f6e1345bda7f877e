// The built-in command sets in their fixed order, and what is made from their tables: the
// listing that the permission manifests come from, and the look-up of a command's handler. Then
// the entry points that run, check and route the calls.

#include "builtins.hpp"

#include <array>
#include <string>
#include <vector>

#include "builtins_shared.hpp"

namespace weft {
namespace {

using builtin::Args;
using builtin::Handler;
using builtin::Set;

constexpr std::array<const Set*, 9> kSets = {
    &builtin::path_set,      &builtin::event_set, &builtin::window_set,
    &builtin::webview_set,   &builtin::app_set,   &builtin::image_set,
    &builtin::resources_set, &builtin::menu_set,  &builtin::tray_set,
};

// The sets' command names, as the permission manifests see them.
class Listing {
 public:
  Listing() {
    for (std::size_t i = 0; i < kSets.size(); ++i) {
      for (const auto& command : kSets[i]->commands) {
        commands_[i].push_back(command.name);
        if (command.granted_by_default) granted_[i].push_back(command.name);
      }
      infos_[i] = {kSets[i]->name, commands_[i], granted_[i]};
    }
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  std::span<const CommandSetInfo> infos() const { return infos_; }

 private:
  std::array<std::vector<std::string_view>, kSets.size()> commands_;
  std::array<std::vector<std::string_view>, kSets.size()> granted_;
  std::array<CommandSetInfo, kSets.size()> infos_;
};

// The handler of a command: its own, or else its set's for the others; none when neither
// exists.
Handler handler_of(const CommandKey& key) {
  for (const Set* set : kSets) {
    if (set->name != key.set) continue;
    for (const auto& command : set->commands) {
      if (command.name == key.command && command.handler != nullptr) return command.handler;
    }
    return set->others;
  }
  return nullptr;
}

}  // namespace

std::span<const CommandSetInfo> builtin_command_sets() {
  static const Listing listing;
  return listing.infos();
}

Result<std::string> run_builtin(BuiltinEnvironment& env, const CommandKey& command,
                                const Json& args) {
  const Handler handler = handler_of(command);
  if (handler == nullptr) {
    return Error{"command " + builtin::name_of(command) + " is not available on this platform"};
  }
  auto value = handler(env, command, Args(command, args));
  if (!value.ok()) return Error{std::move(value).error()};
  return value.value().dump();
}

PermissionCheck builtin_permission_check(const PermissionTables& tables) {
  return [&tables](const Invoke& call) -> Result<void> {
    const auto key = split_builtin_command(call.command);
    if (!key) return {};
    const CallSite site{true, call.origin, call.window_label, call.webview_label};
    return authorize_builtin(tables, site, key->set, key->command);
  };
}

CommandHandler route_builtins(CommandHandler app_handler,
                              std::function<BuiltinEnvironment*(const Invoke&)> environment) {
  return [app_handler = std::move(app_handler),
          environment = std::move(environment)](Invoke& call) -> bool {
    const auto key = split_builtin_command(call.command);
    if (!key) return app_handler && app_handler(call);
    const Json* args = std::get_if<Json>(&call.body);
    if (args == nullptr) {
      call.responder.reject("command " + call.command +
                            ": the call carried raw bytes instead of a JSON object");
      return true;
    }
    BuiltinEnvironment* env = environment ? environment(call) : nullptr;
    if (env == nullptr) {
      call.responder.reject("command " + call.command + " is not available in this host");
      return true;
    }
    auto result = run_builtin(*env, *key, *args);
    if (result.ok()) {
      call.responder.resolve_json(std::move(result).value());
    } else {
      call.responder.reject(result.error());
    }
    return true;
  };
}

}  // namespace weft

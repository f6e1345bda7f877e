// The built-in menu and tray-icon commands. They are offered, and granted by default, but this
// application has neither a menu nor a tray icon: each call is refused with that reason.

#include "builtins_shared.hpp"

namespace weft::builtin {
namespace {

Result<Json> no_menu(BuiltinEnvironment&, const CommandKey& key, const Args&) {
  return Error{"command " + name_of(key) + " is not available: this application has no menu"};
}

Result<Json> no_tray_icon(BuiltinEnvironment&, const CommandKey& key, const Args&) {
  return Error{"command " + name_of(key) + " is not available: this application has no tray icon"};
}

constexpr Command kMenuCommands[] = {
    {"new", true},
    {"append", true},
    {"prepend", true},
    {"insert", true},
    {"remove", true},
    {"remove_at", true},
    {"items", true},
    {"get", true},
    {"popup", true},
    {"create_default", true},
    {"set_as_app_menu", true},
    {"set_as_window_menu", true},
    {"text", true},
    {"set_text", true},
    {"is_enabled", true},
    {"set_enabled", true},
    {"set_accelerator", true},
    {"set_as_windows_menu_for_app", true},
    {"set_as_help_menu_for_app", true},
    {"is_checked", true},
    {"set_checked", true},
    {"set_icon", true},
};

constexpr Command kTrayCommands[] = {
    {"new", true},
    {"get_by_id", true},
    {"remove_by_id", true},
    {"set_icon", true},
    {"set_menu", true},
    {"set_tooltip", true},
    {"set_title", true},
    {"set_visible", true},
    {"set_temp_dir_path", true},
    {"set_icon_as_template", true},
    {"set_show_menu_on_left_click", true},
    {"set_show_menu_on_right_click", true},
};

}  // namespace

constinit const Set menu_set{"menu", kMenuCommands, no_menu};
constinit const Set tray_set{"tray", kTrayCommands, no_tray_icon};

}  // namespace weft::builtin

// The built-in window commands: the queries of a window's state, the title bar's maximise
// toggle, and the changes, which the calling window carries out as far as its host can.

#include <optional>

#include "builtins_shared.hpp"

namespace weft::builtin {
namespace {

// The window that the argument "label" names, or else the calling window.
Result<WindowAccess*> target_window(BuiltinEnvironment& env, const CommandKey& key,
                                    const Args& args) {
  // With a label, env.windows is searched in order and the first window with that label wins.
  // Without one, the calling window is used, and a call that comes from no window is refused.
  return addressed(env.windows, env.calling_window, "window", key, args);
}

// Gives JSON null when the host reports no monitor, and null for the name when the monitor has
// none. The work area nests its own position and size under "workArea".
Json monitor_json(const std::optional<MonitorInfo>& m) {
  if (!m) return nullptr;
  return Json{{"name", m->name ? Json(*m->name) : Json(nullptr)},
              {"position", point_json(m->position)},
              {"size", extent_json(m->size)},
              {"workArea", Json{{"position", point_json(m->work_position)},
                                {"size", extent_json(m->work_size)}}},
              {"scaleFactor", m->scale_factor}};
}

// These overloads choose the JSON form by the member's type: a point becomes an x/y object, an
// extent a width/height object, and an absent optional text becomes null.
Json state_json(Point p) { return point_json(p); }
Json state_json(Extent e) { return extent_json(e); }
Json state_json(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}
// The catch-all for every other member type goes through Json's own conversion. When a
// non-template overload above matches exactly, it is preferred over this template.
template <class T>
Json state_json(const T& value) {
  return Json(value);
}

// A query of one member of the addressed window's state.
template <auto Member>
Result<Json> state_query(BuiltinEnvironment& env, const CommandKey& key, const Args& args) {
  // Member is a pointer to a WindowState member fixed at compile time, so each table row creates
  // its own handler. A bad label is refused before any state is read.
  WEFT_TRY_ASSIGN(w, target_window(env, key, args));
  // The state is read once, and only the one member is turned into JSON.
  const WindowState state = w->state();
  return state_json(state.*Member);
}

// Returns the labels in env.windows order. It reads no arguments and is never refused.
Result<Json> get_all_windows(BuiltinEnvironment& env, const CommandKey&, const Args&) {
  Json out = Json::array();
  for (auto* w : env.windows) out.push_back(w->label());
  return out;
}

Result<Json> current_monitor(BuiltinEnvironment& env, const CommandKey& key, const Args& args) {
  WEFT_TRY_ASSIGN(w, target_window(env, key, args));
  // If the addressed window's host reports no current monitor, the answer is JSON null.
  return monitor_json(w->current_monitor());
}

Result<Json> primary_monitor(BuiltinEnvironment& env, const CommandKey& key, const Args& args) {
  WEFT_TRY_ASSIGN(w, target_window(env, key, args));
  return monitor_json(w->primary_monitor());
}

Result<Json> available_monitors(BuiltinEnvironment& env, const CommandKey& key, const Args& args) {
  WEFT_TRY_ASSIGN(w, target_window(env, key, args));
  Json out = Json::array();
  // Each monitor goes through monitor_json, so an empty list yields an empty array.
  for (const auto& m : w->monitors()) out.push_back(monitor_json(m));
  return out;
}

Result<Json> monitor_from_point(BuiltinEnvironment& env, const CommandKey& key, const Args& args) {
  // The window is resolved first, so a bad label is refused before x or y is checked. Both
  // coordinates accept any JSON number.
  WEFT_TRY_ASSIGN(w, target_window(env, key, args));
  WEFT_TRY_ASSIGN(x, args.number("x"));
  WEFT_TRY_ASSIGN(y, args.number("y"));
  return monitor_json(w->monitor_from_point(x, y));
}

Result<Json> cursor_position(BuiltinEnvironment& env, const CommandKey& key, const Args& args) {
  WEFT_TRY_ASSIGN(w, target_window(env, key, args));
  return point_json(w->cursor_position());
}

Result<Json> internal_toggle_maximize(BuiltinEnvironment& env, const CommandKey& key,
                                      const Args& args) {
  WEFT_TRY_ASSIGN(w, target_window(env, key, args));
  // Toggles only when the window is both resizable and maximizable. Otherwise it still answers
  // null with no refusal, so the title bar's button simply has no effect.
  if (w->state().resizable && w->state().maximizable) w->toggle_maximize();
  return Json(nullptr);
}

Result<Json> change(BuiltinEnvironment& env, const CommandKey& key, const Args& args) {
  return change_calling(env.calling_window, "window", key, args);
}

// The queries and the maximise toggle are granted by default. Every change row is not, so a change
// needs an explicit grant.
constexpr Command kCommands[] = {
    // the queries of window state
    {"get_all_windows", true, get_all_windows},
    {"scale_factor", true, state_query<&WindowState::scale_factor>},
    {"inner_position", true, state_query<&WindowState::inner_position>},
    {"outer_position", true, state_query<&WindowState::outer_position>},
    {"inner_size", true, state_query<&WindowState::inner_size>},
    {"outer_size", true, state_query<&WindowState::outer_size>},
    {"is_fullscreen", true, state_query<&WindowState::fullscreen>},
    {"is_minimized", true, state_query<&WindowState::minimized>},
    {"is_maximized", true, state_query<&WindowState::maximized>},
    {"is_focused", true, state_query<&WindowState::focused>},
    {"is_decorated", true, state_query<&WindowState::decorated>},
    {"is_resizable", true, state_query<&WindowState::resizable>},
    {"is_maximizable", true, state_query<&WindowState::maximizable>},
    {"is_minimizable", true, state_query<&WindowState::minimizable>},
    {"is_closable", true, state_query<&WindowState::closable>},
    {"is_visible", true, state_query<&WindowState::visible>},
    {"is_enabled", true, state_query<&WindowState::enabled>},
    {"is_always_on_top", true, state_query<&WindowState::always_on_top>},
    {"title", true, state_query<&WindowState::title>},
    {"theme", true, state_query<&WindowState::theme>},
    {"current_monitor", true, current_monitor},
    {"primary_monitor", true, primary_monitor},
    {"available_monitors", true, available_monitors},
    {"monitor_from_point", true, monitor_from_point},
    {"cursor_position", true, cursor_position},
    {"native_window_handle", true, state_query<&WindowState::native_window_handle>},
    {"native_instance_handle", true, state_query<&WindowState::native_instance_handle>},
    // the title bar's maximise toggle
    {"internal_toggle_maximize", true, internal_toggle_maximize},
    // the changes, each answered by `change`
    {"create", false},
    {"close", false},
    {"destroy", false},
    {"show", false},
    {"hide", false},
    {"minimize", false},
    {"unminimize", false},
    {"maximize", false},
    {"unmaximize", false},
    {"toggle_maximize", false},
    {"set_focus", false},
    {"set_focusable", false},
    {"set_enabled", false},
    {"set_resizable", false},
    {"set_maximizable", false},
    {"set_minimizable", false},
    {"set_closable", false},
    {"set_title", false},
    {"set_decorations", false},
    {"set_shadow", false},
    {"set_effects", false},
    {"set_always_on_top", false},
    {"set_always_on_bottom", false},
    {"set_visible_on_all_workspaces", false},
    {"set_content_protected", false},
    {"set_size", false},
    {"set_min_size", false},
    {"set_max_size", false},
    {"set_size_constraints", false},
    {"set_position", false},
    {"set_fullscreen", false},
    {"set_simple_fullscreen", false},
    {"set_skip_taskbar", false},
    {"set_cursor_grab", false},
    {"set_cursor_visible", false},
    {"set_cursor_icon", false},
    {"set_cursor_position", false},
    {"set_ignore_cursor_events", false},
    {"start_dragging", false},
    {"start_resize_dragging", false},
    {"set_progress_bar", false},
    {"set_badge_count", false},
    {"set_badge_label", false},
    {"set_overlay_icon", false},
    {"set_icon", false},
    {"set_title_bar_style", false},
    {"set_theme", false},
    {"set_background_color", false},
    {"request_user_attention", false},
    {"center", false},
};

}  // namespace

// Under the Set contract, passing change as the set's others also sends names missing from this
// table to the calling window.
constinit const Set window_set{"window", kCommands, change};

}  // namespace weft::builtin

// The built-in web-view commands: the list of web views, a web view's position and size, the
// developer-tools toggle, and the changes, which the calling web view carries out as far as its
// host can.

#include "builtins_shared.hpp"

namespace weft::builtin {
namespace {

// The web view that the argument "label" names, or else the calling web view.
Result<WebviewAccess*> target_webview(BuiltinEnvironment& env, const CommandKey& key,
                                      const Args& args) {
  return addressed(env.webviews, env.calling_webview, "web view", key, args);
}

Result<Json> get_all_webviews(BuiltinEnvironment& env, const CommandKey&, const Args&) {
  Json out = Json::array();
  for (auto* w : env.webviews) {
    out.push_back(Json{{"label", w->label()}, {"windowLabel", w->window_label()}});
  }
  return out;
}

Result<Json> webview_position(BuiltinEnvironment& env, const CommandKey& key, const Args& args) {
  WEFT_TRY_ASSIGN(w, target_webview(env, key, args));
  return point_json(w->position());
}

Result<Json> webview_size(BuiltinEnvironment& env, const CommandKey& key, const Args& args) {
  WEFT_TRY_ASSIGN(w, target_webview(env, key, args));
  return extent_json(w->size());
}

Result<Json> internal_toggle_devtools(BuiltinEnvironment& env, const CommandKey& key,
                                      const Args& args) {
  WEFT_TRY_ASSIGN(w, target_webview(env, key, args));
  if (auto r = w->toggle_devtools(); !r.ok()) return Error{std::move(r).error()};
  return Json(nullptr);
}

Result<Json> change(BuiltinEnvironment& env, const CommandKey& key, const Args& args) {
  return change_calling(env.calling_webview, "web view", key, args);
}

constexpr Command kCommands[] = {
    {"get_all_webviews", true, get_all_webviews},
    {"webview_position", true, webview_position},
    {"webview_size", true, webview_size},
    {"internal_toggle_devtools", true, internal_toggle_devtools},
    // the changes, each answered by `change`
    {"create_webview", false},
    {"create_webview_window", false},
    {"webview_close", false},
    {"webview_show", false},
    {"webview_hide", false},
    {"set_webview_position", false},
    {"set_webview_size", false},
    {"set_webview_focus", false},
    {"set_webview_zoom", false},
    {"reparent", false},
    {"print", false},
    {"clear_all_browsing_data", false},
    {"set_webview_background_color", false},
    {"set_webview_auto_resize", false},
};

}  // namespace

constinit const Set webview_set{"webview", kCommands, change};

}  // namespace weft::builtin

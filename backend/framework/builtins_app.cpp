// The built-in app commands: the application's identity, the framework's version, the
// application's event listeners and its default window icon.

#include "builtins_shared.hpp"

namespace weft::builtin {
namespace {

Result<Json> name(BuiltinEnvironment& env, const CommandKey&, const Args&) {
  return Json(env.app.name);
}

Result<Json> version(BuiltinEnvironment& env, const CommandKey&, const Args&) {
  return Json(env.app.version);
}

Result<Json> identifier(BuiltinEnvironment& env, const CommandKey&, const Args&) {
  return Json(env.app.identifier);
}

// A plain executable, not an installer package.
Result<Json> bundle_type(BuiltinEnvironment&, const CommandKey&, const Args&) {
  return Json(nullptr);
}

Result<Json> framework_version(BuiltinEnvironment&, const CommandKey&, const Args&) {
  return Json(std::string(kFrameworkVersion));
}

Result<Json> supports_multiple_windows(BuiltinEnvironment&, const CommandKey&, const Args&) {
  return Json(true);
}

// The application's events are the events named "app:<event>", heard by App listeners.
Result<Json> register_listener(BuiltinEnvironment& env, const CommandKey& key, const Args& args) {
  // Application events live in the same hub as page events under the prefix "app:", so event
  // "ready" is stored as "app:ready" and only remove_listener, which adds the same prefix, can
  // drop it.
  WEFT_TRY_ASSIGN(events, events_of(env, key));
  WEFT_TRY_ASSIGN(event, event_name(key, args));
  WEFT_TRY_ASSIGN(handler, args.u32("handler"));
  // An empty label stands for no calling web view or window; emit then delivers this listener's
  // events to the label "".
  const std::string webview = env.calling_webview ? env.calling_webview->label() : "";
  const std::string window = env.calling_window ? env.calling_window->label() : "";
  // The App target has no label; in EventHub::emit only a Window target narrows a listener, so
  // this one hears every "app:<event>" sent to all or addressed to its window or web view.
  return Json(events->listen("app:" + event, EventTarget{EventTarget::Kind::App, ""}, handler,
                             webview, window));
}

Result<Json> remove_listener(BuiltinEnvironment& env, const CommandKey& key, const Args& args) {
  WEFT_TRY_ASSIGN(events, events_of(env, key));
  WEFT_TRY_ASSIGN(event, event_name(key, args));
  WEFT_TRY_ASSIGN(id, args.u32("eventId"));
  // Whether anything was removed is ignored: an unknown id or event still answers null.
  events->unlisten("app:" + event, id);
  return Json(nullptr);
}

Result<Json> default_window_icon(BuiltinEnvironment& env, const CommandKey& key, const Args&) {
  // An empty icon pointer is refused before the resource table is even needed.
  if (!env.default_window_icon) {
    return refusal(key, "the application has no default window icon");
  }
  WEFT_TRY_ASSIGN(resources, resources_of(env, key));
  // The page gets a resource id for the shared icon rather than the pixels; it reads them with
  // image:rgba and releases them with resources:close.
  return hold_image(*resources, env.default_window_icon);
}

// Each entry is the command's name, whether it is granted by default, and its handler; entries
// without a handler fall through handler_of to the set's others, and run_builtin reports them as
// not available on this platform when that is null too.
constexpr Command kCommands[] = {
    {"name", true, name},
    {"version", true, version},
    {"identifier", true, identifier},
    {"bundle_type", true, bundle_type},
    {"framework_version", true, framework_version},
    {"supports_multiple_windows", true, supports_multiple_windows},
    {"register_listener", true, register_listener},
    {"remove_listener", true, remove_listener},
    // not granted; those without a handler are not available on this platform
    {"app_hide", false},
    {"app_show", false},
    {"default_window_icon", false, default_window_icon},
    {"fetch_data_store_identifiers", false},
    {"remove_data_store", false},
    {"set_app_theme", false},
    {"set_dock_visibility", false},
};

}  // namespace

// constinit makes the set a compile-time constant, so the Listing built on the first call to
// builtin_command_sets can read it whatever order the files' statics start in.
constinit const Set app_set{"app", kCommands};

}  // namespace weft::builtin

#include "weft/builtins.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "weft/winpath.hpp"

namespace weft {
namespace {

std::string name_of(const CommandKey& key) { return key.set + ":" + key.command; }

// Reading the members of a built-in command's argument object.
class Args {
 public:
  Args(const CommandKey& key, const Json& json) : key_(key), json_(json) {}

  const Json* find(std::string_view member) const {
    if (!json_.is_object()) return nullptr;
    const auto it = json_.find(std::string(member));
    return it == json_.end() || it->is_null() ? nullptr : &*it;
  }
  Result<std::string> text(std::string_view member) const {
    const Json* v = find(member);
    if (v == nullptr) return missing(member);
    if (!v->is_string()) return wrong(member, "a string");
    return v->get<std::string>();
  }
  Result<std::optional<std::string>> optional_text(std::string_view member) const {
    const Json* v = find(member);
    if (v == nullptr) return std::optional<std::string>();
    if (!v->is_string()) return wrong(member, "a string");
    return std::optional<std::string>(v->get<std::string>());
  }
  Result<double> number(std::string_view member) const {
    const Json* v = find(member);
    if (v == nullptr) return missing(member);
    if (!v->is_number()) return wrong(member, "a number");
    return v->get<double>();
  }
  Result<std::uint32_t> u32(std::string_view member) const {
    const Json* v = find(member);
    if (v == nullptr) return missing(member);
    if (!v->is_number_integer() || v->get<std::int64_t>() < 0 ||
        v->get<std::uint64_t>() > 0xffffffffu) {
      return wrong(member, "an unsigned 32-bit integer");
    }
    return static_cast<std::uint32_t>(v->get<std::uint64_t>());
  }
  Result<std::vector<std::uint8_t>> bytes(std::string_view member) const {
    const Json* v = find(member);
    if (v == nullptr) return missing(member);
    if (!v->is_array()) return wrong(member, "an array of bytes");
    std::vector<std::uint8_t> out;
    out.reserve(v->size());
    for (const auto& b : *v) {
      if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) {
        return wrong(member, "an array of bytes");
      }
      out.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    return out;
  }
  // A value to pass on as it came, null when missing: each number as a double holds it.
  Result<Json> passed_on(std::string_view member) const {
    const Json* v = find(member);
    if (v == nullptr) return Json(nullptr);
    auto plain = plain_json(*v);
    if (!plain) {
      return Error{"command " + name_of(key_) + ": argument " + std::string(member) +
                   " holds a number too large for a double"};
    }
    return std::move(*plain);
  }
  Result<std::vector<std::string>> texts(std::string_view member) const {
    const Json* v = find(member);
    if (v == nullptr) return missing(member);
    if (!v->is_array()) return wrong(member, "an array of strings");
    std::vector<std::string> out;
    for (const auto& s : *v) {
      if (!s.is_string()) return wrong(member, "an array of strings");
      out.push_back(s.get<std::string>());
    }
    return out;
  }

 private:
  Error missing(std::string_view member) const {
    return Error{"command " + name_of(key_) + ": argument " + std::string(member) +
                 " is missing"};
  }
  Error wrong(std::string_view member, std::string_view expected) const {
    return Error{"command " + name_of(key_) + ": argument " + std::string(member) +
                 " must be " + std::string(expected)};
  }
  const CommandKey& key_;
  const Json& json_;
};

#define TRY_ASSIGN(var, expr)                  \
  auto var##_result = (expr);                  \
  if (!var##_result.ok()) return Error{std::move(var##_result).error()}; \
  auto var = std::move(var##_result).value()

Json point_json(Point p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json extent_json(Extent e) { return Json{{"width", e.width}, {"height", e.height}}; }
Json monitor_json(const std::optional<MonitorInfo>& m) {
  if (!m) return nullptr;
  return Json{{"name", m->name ? Json(*m->name) : Json(nullptr)},
              {"position", point_json(m->position)},
              {"size", extent_json(m->size)},
              {"workArea", Json{{"position", point_json(m->work_position)},
                                {"size", extent_json(m->work_size)}}},
              {"scaleFactor", m->scale_factor}};
}

std::string not_available(const CommandKey& key) {
  return "command " + name_of(key) + " is not available: this application has no " +
         (key.set == "menu" ? "menu" : "tray icon");
}

using Handler = std::function<Result<Json>(BuiltinEnvironment&, const CommandKey&, const Args&)>;

Result<WindowAccess*> target_window(BuiltinEnvironment& env, const CommandKey& key,
                                    const Args& args) {
  TRY_ASSIGN(label, args.optional_text("label"));
  if (!label) {
    if (env.calling_window == nullptr) {
      return Error{"command " + name_of(key) + ": the call comes from no window"};
    }
    return env.calling_window;
  }
  for (auto* w : env.windows) {
    if (w->label() == *label) return w;
  }
  return Error{"command " + name_of(key) + ": no window has the label " + *label};
}

Result<WebviewAccess*> target_webview(BuiltinEnvironment& env, const CommandKey& key,
                                      const Args& args) {
  TRY_ASSIGN(label, args.optional_text("label"));
  if (!label) {
    if (env.calling_webview == nullptr) {
      return Error{"command " + name_of(key) + ": the call comes from no web view"};
    }
    return env.calling_webview;
  }
  for (auto* w : env.webviews) {
    if (w->label() == *label) return w;
  }
  return Error{"command " + name_of(key) + ": no web view has the label " + *label};
}

// A window query: reads the state of the addressed window.
Handler window_query(Json (*pick)(const WindowState&)) {
  return [pick](BuiltinEnvironment& env, const CommandKey& key, const Args& args) -> Result<Json> {
    TRY_ASSIGN(w, target_window(env, key, args));
    return pick(w->state());
  };
}

Result<EventTarget> parse_target(const CommandKey& key, const Json* t) {
  if (t == nullptr) return EventTarget{};
  if (!t->is_object() || !t->contains("kind") || !(*t)["kind"].is_string()) {
    return Error{"command " + name_of(key) + ": argument target must be an object with a kind"};
  }
  const auto kind = (*t)["kind"].get<std::string>();
  EventTarget out;
  if (kind == "Any") {
    out.kind = EventTarget::Kind::Any;
  } else if (kind == "Window" || kind == "Webview" || kind == "App") {
    out.kind = kind == "Window"    ? EventTarget::Kind::Window
               : kind == "Webview" ? EventTarget::Kind::Webview
                                   : EventTarget::Kind::App;
    if (out.kind != EventTarget::Kind::App) {
      if (!t->contains("label") || !(*t)["label"].is_string()) {
        return Error{"command " + name_of(key) + ": argument target needs a label"};
      }
      out.label = (*t)["label"].get<std::string>();
    }
  } else {
    return Error{"command " + name_of(key) + ": unknown event target kind " + kind};
  }
  return out;
}

Result<std::string> event_name(const CommandKey& key, const Args& args) {
  TRY_ASSIGN(event, args.text("event"));
  if (!EventHub::valid_event_name(event)) {
    return Error{"command " + name_of(key) +
                 ": event names hold only letters, digits, '-', '/', ':' and '_'"};
  }
  return event;
}

Result<Json> image_rid(BuiltinEnvironment& env, std::shared_ptr<Image> image) {
  return Json(env.resources->add(std::move(image)));
}

Result<std::shared_ptr<Image>> image_of(BuiltinEnvironment& env, const CommandKey& key,
                                        const Args& args) {
  TRY_ASSIGN(rid, args.u32("rid"));
  auto img = env.resources->image(rid);
  if (!img) return Error{"command " + name_of(key) + ": no image has the resource id " +
                         std::to_string(rid)};
  return img;
}

const std::unordered_map<std::string, Handler>& handlers() {
  static const std::unordered_map<std::string, Handler> table = [] {
    std::unordered_map<std::string, Handler> t;

    // --- path
    t["path:resolve_directory"] = [](BuiltinEnvironment& env, const CommandKey& key,
                                     const Args& args) -> Result<Json> {
      TRY_ASSIGN(dir, args.text("directory"));
      TRY_ASSIGN(rel, args.optional_text("path"));
      if (!env.base_directory) return Error{"command " + name_of(key) + ": no base directories"};
      TRY_ASSIGN(base, env.base_directory(dir));
      return Json(rel ? winpath::join({base, *rel}) : winpath::normalize(base));
    };
    t["path:resolve"] = [](BuiltinEnvironment& env, const CommandKey& key,
                           const Args& args) -> Result<Json> {
      TRY_ASSIGN(paths, args.texts("paths"));
      std::string joined = winpath::join(paths);
      if (!winpath::is_absolute(joined)) {
        if (!env.base_directory) return Error{"command " + name_of(key) + ": no current folder"};
        TRY_ASSIGN(cwd, env.base_directory("current"));
        joined = winpath::join({cwd, joined});
      }
      return Json(joined);
    };
    t["path:normalize"] = [](BuiltinEnvironment&, const CommandKey&,
                             const Args& args) -> Result<Json> {
      TRY_ASSIGN(p, args.text("path"));
      return Json(winpath::normalize(p));
    };
    t["path:join"] = [](BuiltinEnvironment&, const CommandKey&, const Args& args) -> Result<Json> {
      TRY_ASSIGN(paths, args.texts("paths"));
      return Json(winpath::join(paths));
    };
    t["path:dirname"] = [](BuiltinEnvironment&, const CommandKey&,
                           const Args& args) -> Result<Json> {
      TRY_ASSIGN(p, args.text("path"));
      return Json(winpath::dirname(p));
    };
    t["path:extname"] = [](BuiltinEnvironment&, const CommandKey& key,
                           const Args& args) -> Result<Json> {
      TRY_ASSIGN(p, args.text("path"));
      auto ext = winpath::extname(p);
      if (!ext) return Error{"command " + name_of(key) + ": the path has no extension"};
      return Json(*ext);
    };
    t["path:basename"] = [](BuiltinEnvironment&, const CommandKey&,
                            const Args& args) -> Result<Json> {
      TRY_ASSIGN(p, args.text("path"));
      TRY_ASSIGN(ext, args.optional_text("ext"));
      return Json(ext ? winpath::basename(p, *ext) : winpath::basename(p));
    };
    t["path:is_absolute"] = [](BuiltinEnvironment&, const CommandKey&,
                               const Args& args) -> Result<Json> {
      TRY_ASSIGN(p, args.text("path"));
      return Json(winpath::is_absolute(p));
    };

    // --- event
    t["event:listen"] = [](BuiltinEnvironment& env, const CommandKey& key,
                           const Args& args) -> Result<Json> {
      TRY_ASSIGN(event, event_name(key, args));
      TRY_ASSIGN(target, parse_target(key, args.find("target")));
      TRY_ASSIGN(handler, args.u32("handler"));
      const std::string webview = env.calling_webview ? env.calling_webview->label() : "";
      const std::string window = env.calling_window ? env.calling_window->label() : "";
      return Json(env.events->listen(std::move(event), std::move(target), handler, webview,
                                     window));
    };
    t["event:unlisten"] = [](BuiltinEnvironment& env, const CommandKey& key,
                             const Args& args) -> Result<Json> {
      TRY_ASSIGN(event, event_name(key, args));
      TRY_ASSIGN(id, args.u32("eventId"));
      env.events->unlisten(event, id);
      return Json(nullptr);
    };
    t["event:emit"] = [](BuiltinEnvironment& env, const CommandKey& key,
                         const Args& args) -> Result<Json> {
      TRY_ASSIGN(event, event_name(key, args));
      TRY_ASSIGN(payload, args.passed_on("payload"));
      env.events->emit(event, payload, std::nullopt);
      return Json(nullptr);
    };
    t["event:emit_to"] = [](BuiltinEnvironment& env, const CommandKey& key,
                            const Args& args) -> Result<Json> {
      TRY_ASSIGN(event, event_name(key, args));
      if (args.find("target") == nullptr) {
        return Error{"command " + name_of(key) + ": argument target is missing"};
      }
      TRY_ASSIGN(target, parse_target(key, args.find("target")));
      TRY_ASSIGN(payload, args.passed_on("payload"));
      env.events->emit(event, payload, target);
      return Json(nullptr);
    };

    // --- window: the queries
    t["window:get_all_windows"] = [](BuiltinEnvironment& env, const CommandKey&,
                                     const Args&) -> Result<Json> {
      Json out = Json::array();
      for (auto* w : env.windows) out.push_back(w->label());
      return out;
    };
    t["window:scale_factor"] = window_query([](const WindowState& s) { return Json(s.scale_factor); });
    t["window:inner_position"] =
        window_query([](const WindowState& s) { return point_json(s.inner_position); });
    t["window:outer_position"] =
        window_query([](const WindowState& s) { return point_json(s.outer_position); });
    t["window:inner_size"] =
        window_query([](const WindowState& s) { return extent_json(s.inner_size); });
    t["window:outer_size"] =
        window_query([](const WindowState& s) { return extent_json(s.outer_size); });
    t["window:is_fullscreen"] = window_query([](const WindowState& s) { return Json(s.fullscreen); });
    t["window:is_minimized"] = window_query([](const WindowState& s) { return Json(s.minimized); });
    t["window:is_maximized"] = window_query([](const WindowState& s) { return Json(s.maximized); });
    t["window:is_focused"] = window_query([](const WindowState& s) { return Json(s.focused); });
    t["window:is_decorated"] = window_query([](const WindowState& s) { return Json(s.decorated); });
    t["window:is_resizable"] = window_query([](const WindowState& s) { return Json(s.resizable); });
    t["window:is_maximizable"] =
        window_query([](const WindowState& s) { return Json(s.maximizable); });
    t["window:is_minimizable"] =
        window_query([](const WindowState& s) { return Json(s.minimizable); });
    t["window:is_closable"] = window_query([](const WindowState& s) { return Json(s.closable); });
    t["window:is_visible"] = window_query([](const WindowState& s) { return Json(s.visible); });
    t["window:is_enabled"] = window_query([](const WindowState& s) { return Json(s.enabled); });
    t["window:is_always_on_top"] =
        window_query([](const WindowState& s) { return Json(s.always_on_top); });
    t["window:title"] = window_query([](const WindowState& s) { return Json(s.title); });
    t["window:theme"] = window_query(
        [](const WindowState& s) { return s.theme ? Json(*s.theme) : Json(nullptr); });
    t["window:native_window_handle"] =
        window_query([](const WindowState& s) { return Json(s.native_window_handle); });
    t["window:native_instance_handle"] =
        window_query([](const WindowState& s) { return Json(s.native_instance_handle); });
    t["window:current_monitor"] = [](BuiltinEnvironment& env, const CommandKey& key,
                                     const Args& args) -> Result<Json> {
      TRY_ASSIGN(w, target_window(env, key, args));
      return monitor_json(w->current_monitor());
    };
    t["window:primary_monitor"] = [](BuiltinEnvironment& env, const CommandKey& key,
                                     const Args& args) -> Result<Json> {
      TRY_ASSIGN(w, target_window(env, key, args));
      return monitor_json(w->primary_monitor());
    };
    t["window:available_monitors"] = [](BuiltinEnvironment& env, const CommandKey& key,
                                        const Args& args) -> Result<Json> {
      TRY_ASSIGN(w, target_window(env, key, args));
      Json out = Json::array();
      for (const auto& m : w->monitors()) out.push_back(monitor_json(m));
      return out;
    };
    t["window:monitor_from_point"] = [](BuiltinEnvironment& env, const CommandKey& key,
                                        const Args& args) -> Result<Json> {
      TRY_ASSIGN(w, target_window(env, key, args));
      TRY_ASSIGN(x, args.number("x"));
      TRY_ASSIGN(y, args.number("y"));
      return monitor_json(w->monitor_from_point(x, y));
    };
    t["window:cursor_position"] = [](BuiltinEnvironment& env, const CommandKey& key,
                                     const Args& args) -> Result<Json> {
      TRY_ASSIGN(w, target_window(env, key, args));
      return point_json(w->cursor_position());
    };
    t["window:internal_toggle_maximize"] = [](BuiltinEnvironment& env, const CommandKey& key,
                                              const Args& args) -> Result<Json> {
      TRY_ASSIGN(w, target_window(env, key, args));
      if (w->state().resizable && w->state().maximizable) w->toggle_maximize();
      return Json(nullptr);
    };

    // --- webview: the queries and the developer-tools toggle
    t["webview:get_all_webviews"] = [](BuiltinEnvironment& env, const CommandKey&,
                                       const Args&) -> Result<Json> {
      Json out = Json::array();
      for (auto* w : env.webviews) {
        out.push_back(Json{{"label", w->label()}, {"windowLabel", w->window_label()}});
      }
      return out;
    };
    t["webview:webview_position"] = [](BuiltinEnvironment& env, const CommandKey& key,
                                       const Args& args) -> Result<Json> {
      TRY_ASSIGN(w, target_webview(env, key, args));
      return point_json(w->position());
    };
    t["webview:webview_size"] = [](BuiltinEnvironment& env, const CommandKey& key,
                                   const Args& args) -> Result<Json> {
      TRY_ASSIGN(w, target_webview(env, key, args));
      return extent_json(w->size());
    };
    t["webview:internal_toggle_devtools"] = [](BuiltinEnvironment& env, const CommandKey& key,
                                               const Args& args) -> Result<Json> {
      TRY_ASSIGN(w, target_webview(env, key, args));
      if (auto r = w->toggle_devtools(); !r.ok()) return Error{std::move(r).error()};
      return Json(nullptr);
    };

    // --- app
    t["app:name"] = [](BuiltinEnvironment& env, const CommandKey&, const Args&) -> Result<Json> {
      return Json(env.app.name);
    };
    t["app:version"] = [](BuiltinEnvironment& env, const CommandKey&,
                          const Args&) -> Result<Json> { return Json(env.app.version); };
    t["app:identifier"] = [](BuiltinEnvironment& env, const CommandKey&,
                             const Args&) -> Result<Json> { return Json(env.app.identifier); };
    // A plain executable, not an installer package.
    t["app:bundle_type"] = [](BuiltinEnvironment&, const CommandKey&,
                              const Args&) -> Result<Json> { return Json(nullptr); };
    t["app:framework_version"] = [](BuiltinEnvironment&, const CommandKey&,
                                    const Args&) -> Result<Json> {
      return Json(std::string(kFrameworkVersion));
    };
    t["app:supports_multiple_windows"] = [](BuiltinEnvironment&, const CommandKey&,
                                            const Args&) -> Result<Json> { return Json(true); };
    t["app:register_listener"] = [](BuiltinEnvironment& env, const CommandKey& key,
                                    const Args& args) -> Result<Json> {
      TRY_ASSIGN(event, event_name(key, args));
      TRY_ASSIGN(handler, args.u32("handler"));
      const std::string webview = env.calling_webview ? env.calling_webview->label() : "";
      const std::string window = env.calling_window ? env.calling_window->label() : "";
      return Json(env.events->listen("app:" + event, EventTarget{EventTarget::Kind::App, ""},
                                     handler, webview, window));
    };
    t["app:remove_listener"] = [](BuiltinEnvironment& env, const CommandKey& key,
                                  const Args& args) -> Result<Json> {
      TRY_ASSIGN(event, event_name(key, args));
      TRY_ASSIGN(id, args.u32("eventId"));
      env.events->unlisten("app:" + event, id);
      return Json(nullptr);
    };

    t["app:default_window_icon"] = [](BuiltinEnvironment& env, const CommandKey& key,
                                      const Args&) -> Result<Json> {
      if (!env.default_window_icon) {
        return Error{"command " + name_of(key) + ": the application has no default window icon"};
      }
      return image_rid(env, env.default_window_icon);
    };

    // --- image
    t["image:new"] = [](BuiltinEnvironment& env, const CommandKey& key,
                        const Args& args) -> Result<Json> {
      TRY_ASSIGN(rgba, args.bytes("rgba"));
      TRY_ASSIGN(width, args.u32("width"));
      TRY_ASSIGN(height, args.u32("height"));
      if (static_cast<std::uint64_t>(width) * height * 4 != rgba.size()) {
        return Error{"command " + name_of(key) +
                     ": rgba must hold width x height x 4 bytes"};
      }
      return image_rid(env, std::make_shared<Image>(Image{width, height, std::move(rgba)}));
    };
    t["image:from_bytes"] = [](BuiltinEnvironment& env, const CommandKey& key,
                               const Args& args) -> Result<Json> {
      TRY_ASSIGN(bytes, args.bytes("bytes"));
      if (!env.decode_image) return Error{"command " + name_of(key) + ": no image decoder"};
      TRY_ASSIGN(img, env.decode_image(bytes));
      return image_rid(env, std::make_shared<Image>(std::move(img)));
    };
    t["image:from_path"] = [](BuiltinEnvironment& env, const CommandKey& key,
                              const Args& args) -> Result<Json> {
      TRY_ASSIGN(path, args.text("path"));
      if (!env.decode_image || !env.read_file) {
        return Error{"command " + name_of(key) + ": no image decoder"};
      }
      TRY_ASSIGN(bytes, env.read_file(path));
      TRY_ASSIGN(img, env.decode_image(bytes));
      return image_rid(env, std::make_shared<Image>(std::move(img)));
    };
    t["image:rgba"] = [](BuiltinEnvironment& env, const CommandKey& key,
                         const Args& args) -> Result<Json> {
      TRY_ASSIGN(img, image_of(env, key, args));
      return Json(img->rgba);
    };
    t["image:size"] = [](BuiltinEnvironment& env, const CommandKey& key,
                         const Args& args) -> Result<Json> {
      TRY_ASSIGN(img, image_of(env, key, args));
      return Json{{"width", img->width}, {"height", img->height}};
    };

    // --- resources
    t["resources:close"] = [](BuiltinEnvironment& env, const CommandKey& key,
                              const Args& args) -> Result<Json> {
      TRY_ASSIGN(rid, args.u32("rid"));
      if (!env.resources->close(rid)) {
        return Error{"command " + name_of(key) + ": no resource has the id " +
                     std::to_string(rid)};
      }
      return Json(nullptr);
    };
    return t;
  }();
  return table;
}

}  // namespace

std::uint32_t ResourceTable::add(std::shared_ptr<Image> image) {
  const auto rid = next_++;
  images_.emplace(rid, std::move(image));
  return rid;
}

std::shared_ptr<Image> ResourceTable::image(std::uint32_t rid) const {
  const auto it = images_.find(rid);
  return it == images_.end() ? nullptr : it->second;
}

bool ResourceTable::close(std::uint32_t rid) { return images_.erase(rid) > 0; }

bool EventHub::valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '/' || c == ':' || c == '_';
  });
}

std::uint32_t EventHub::listen(std::string event, EventTarget target, std::uint32_t handler,
                               std::string webview_label, std::string window_label) {
  const auto id = next_++;
  listeners_.push_back({id, std::move(event), std::move(target), handler,
                        std::move(webview_label), std::move(window_label)});
  return id;
}

bool EventHub::unlisten(std::string_view event, std::uint32_t id) {
  const auto before = listeners_.size();
  std::erase_if(listeners_,
                [&](const Listener& l) { return l.id == id && l.event == event; });
  return listeners_.size() != before;
}

void EventHub::emit(std::string_view event, const Json& payload,
                    const std::optional<EventTarget>& to) {
  // Copy first: a delivery may run page code that changes the listeners.
  const auto listeners = listeners_;
  for (const auto& l : listeners) {
    if (l.event != event) continue;
    if (to && to->kind != EventTarget::Kind::Any) {
      const bool hit = (to->kind == EventTarget::Kind::Window && l.window_label == to->label) ||
                       (to->kind == EventTarget::Kind::Webview && l.webview_label == to->label);
      if (!hit) continue;
    }
    // A listener registered for one target hears only events sent to everyone or to it.
    if (l.target.kind == EventTarget::Kind::Window && to &&
        to->kind == EventTarget::Kind::Window && to->label != l.target.label) {
      continue;
    }
    const Json message{{"event", l.event}, {"id", l.id}, {"handler", l.handler},
                       {"payload", payload}};
    deliver_(l.webview_label, message.dump());
  }
}

Result<std::string> run_builtin(BuiltinEnvironment& env, const CommandKey& command,
                                const Json& args) {
  if (command.set == "menu" || command.set == "tray") return Error{not_available(command)};
  const auto& table = handlers();
  const auto it = table.find(name_of(command));
  if (it == table.end()) {
    // Every declared command is permission-checked before it gets here; the changes that this
    // host carries out are the window's and web view's own.
    if (command.set == "window") {
      WindowAccess* w = env.calling_window;
      if (w == nullptr) return Error{"command " + name_of(command) + ": the call comes from no window"};
      auto r = w->change(command.command, args);
      if (!r.ok()) return Error{std::move(r).error()};
      return std::string("null");
    }
    if (command.set == "webview") {
      WebviewAccess* w = env.calling_webview;
      if (w == nullptr) return Error{"command " + name_of(command) + ": the call comes from no web view"};
      auto r = w->change(command.command, args);
      if (!r.ok()) return Error{std::move(r).error()};
      return std::string("null");
    }
    return Error{"command " + name_of(command) + " is not available on this platform"};
  }
  if ((command.set == "event" || command.command.ends_with("listener")) && env.events == nullptr) {
    return Error{"command " + name_of(command) + ": events are not available"};
  }
  if ((command.set == "image" || command.set == "resources") && env.resources == nullptr) {
    return Error{"command " + name_of(command) + ": resources are not available"};
  }
  auto value = it->second(env, command, Args(command, args));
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

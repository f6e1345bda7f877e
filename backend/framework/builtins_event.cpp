// The built-in event commands and the hub that delivers the events to the listening web views.

#include <algorithm>

#include "builtins_shared.hpp"

namespace weft {

// An event name needs at least one character, and every character must be an ASCII letter, digit,
// '-', '/', ':' or '_'; so "app:ready" passes while "" and "my event" fail.
bool EventHub::valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

std::uint32_t EventHub::listen(std::string event, EventTarget target, std::uint32_t handler,
                               std::string webview_label, std::string window_label) {
  // One counter serves all events, so two listeners never share an id unless the 32-bit counter
  // wraps around.
  const auto id = next_++;
  listeners_.push_back({id, std::move(event), std::move(target), handler, std::move(webview_label),
                        std::move(window_label)});
  return id;
}

bool EventHub::unlisten(std::string_view event, std::uint32_t id) {
  const auto before = listeners_.size();
  // Both id and event must match: unlisten("b", id) for a listener on "a" removes nothing and
  // returns false.
  std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && l.event == event; });
  return listeners_.size() != before;
}

void EventHub::emit(std::string_view event, const Json& payload,
                    const std::optional<EventTarget>& to) {
  // Copy first: a delivery may run page code that changes the listeners.
  const auto listeners = listeners_;
  for (const auto& l : listeners) {
    if (l.event != event) continue;
    // With no target, or Any, every listener of the event is reached; a Window or Webview target
    // keeps only listeners registered from that window or web view.
    if (to && to->kind != EventTarget::Kind::Any) {
      const bool hit = (to->kind == EventTarget::Kind::Window && l.window_label == to->label) ||
                       (to->kind == EventTarget::Kind::Webview && l.webview_label == to->label);
      if (!hit) continue;
    }
    // A listener registered for one target hears only events sent to everyone or to it.
    if (l.target.kind == EventTarget::Kind::Window && to && to->kind == EventTarget::Kind::Window &&
        to->label != l.target.label) {
      continue;
    }
    // This is the {event,id,handler,payload} shape the bridge script turns into the callback's
    // {event, id, payload}.
    const Json message{
        {"event", l.event}, {"id", l.id}, {"handler", l.handler}, {"payload", payload}};
    deliver_(l.webview_label, message.dump());
  }
}

namespace builtin {
namespace {

// A missing target yields the default-constructed target; a present one must be an object with a
// string "kind".
Result<EventTarget> parse_target(const CommandKey& key, const Json* t) {
  if (t == nullptr) return EventTarget{};
  if (!t->is_object() || !t->contains("kind") || !(*t)["kind"].is_string()) {
    return refusal(key, "argument target must be an object with a kind");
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
        return refusal(key, "argument target needs a label");
      }
      out.label = (*t)["label"].get<std::string>();
    }
  } else {
    return refusal(key, "unknown event target kind " + kind);
  }
  return out;
}

Result<Json> listen(BuiltinEnvironment& env, const CommandKey& key, const Args& args) {
  WEFT_TRY_ASSIGN(events, events_of(env, key));
  WEFT_TRY_ASSIGN(event, event_name(key, args));
  WEFT_TRY_ASSIGN(target, parse_target(key, args.find("target")));
  WEFT_TRY_ASSIGN(handler, args.u32("handler"));
  // The labels recorded here are what emit_to later matches Window and Webview targets against.
  const std::string webview = env.calling_webview ? env.calling_webview->label() : "";
  const std::string window = env.calling_window ? env.calling_window->label() : "";
  return Json(events->listen(std::move(event), std::move(target), handler, webview, window));
}

Result<Json> unlisten(BuiltinEnvironment& env, const CommandKey& key, const Args& args) {
  WEFT_TRY_ASSIGN(events, events_of(env, key));
  WEFT_TRY_ASSIGN(event, event_name(key, args));
  WEFT_TRY_ASSIGN(id, args.u32("eventId"));
  events->unlisten(event, id);
  return Json(nullptr);
}

Result<Json> emit(BuiltinEnvironment& env, const CommandKey& key, const Args& args) {
  WEFT_TRY_ASSIGN(events, events_of(env, key));
  WEFT_TRY_ASSIGN(event, event_name(key, args));
  WEFT_TRY_ASSIGN(payload, args.passed_on("payload"));
  // No target, so each listener of the event is reached, subject to its own Window target.
  events->emit(event, payload, std::nullopt);
  return Json(nullptr);
}

Result<Json> emit_to(BuiltinEnvironment& env, const CommandKey& key, const Args& args) {
  WEFT_TRY_ASSIGN(events, events_of(env, key));
  WEFT_TRY_ASSIGN(event, event_name(key, args));
  // Unlike listen, where a missing target means the default, emit_to refuses a call without one.
  if (args.find("target") == nullptr) return refusal(key, "argument target is missing");
  WEFT_TRY_ASSIGN(target, parse_target(key, args.find("target")));
  WEFT_TRY_ASSIGN(payload, args.passed_on("payload"));
  events->emit(event, payload, target);
  return Json(nullptr);
}

constexpr Command kCommands[] = {
    {"listen", true, listen},
    {"unlisten", true, unlisten},
    {"emit", true, emit},
    {"emit_to", true, emit_to},
};

}  // namespace

constinit const Set event_set{"event", kCommands};

}  // namespace builtin
}  // namespace weft

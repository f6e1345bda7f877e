// The argument reader and the helpers that the built-in command sets share.

#include "builtins_shared.hpp"

namespace weft::builtin {

// Returns a pointer into the argument object, or null when that object is not a JSON object, lacks
// the member, or holds null there. Every reader below goes through it, so an explicit null is
// treated exactly like an absent member.
const Json* Args::find(std::string_view member) const {
  if (!json_.is_object()) return nullptr;
  const auto it = json_.find(std::string(member));
  return it == json_.end() || it->is_null() ? nullptr : &*it;
}

// An absent member and a member of the wrong kind get different refusals: missing() for the first,
// and wrong() naming the expected kind for the second.
Result<std::string> Args::text(std::string_view member) const {
  const Json* v = find(member);
  if (v == nullptr) return missing(member);
  if (!v->is_string()) return wrong(member, "a string");
  return v->get<std::string>();
}

// Unlike text(), an absent or null member is not refused and yields an empty optional; a present
// value that is not a string is still refused.
Result<std::optional<std::string>> Args::optional_text(std::string_view member) const {
  const Json* v = find(member);
  if (v == nullptr) return std::optional<std::string>();
  if (!v->is_string()) return wrong(member, "a string");
  return std::optional<std::string>(v->get<std::string>());
}

// Accepts integer and floating JSON numbers alike and converts either to double; a string that
// holds digits is refused.
Result<double> Args::number(std::string_view member) const {
  const Json* v = find(member);
  if (v == nullptr) return missing(member);
  if (!v->is_number()) return wrong(member, "a number");
  return v->get<double>();
}

Result<std::uint32_t> Args::u32(std::string_view member) const {
  const Json* v = find(member);
  if (v == nullptr) return missing(member);
  // Only JSON integers pass, so 3.0 is refused. The range is 0 to 4294967295, so -1 and 4294967296
  // are both refused, while 7 yields 7.
  if (!v->is_number_integer() || v->get<std::int64_t>() < 0 ||
      v->get<std::uint64_t>() > 0xffffffffu) {
    return wrong(member, "an unsigned 32-bit integer");
  }
  return static_cast<std::uint32_t>(v->get<std::uint64_t>());
}

// Every element must be an integer from 0 to 255. One bad element, such as 256 or 1.5, refuses the
// whole member, and an empty array yields an empty vector.
Result<std::vector<std::uint8_t>> Args::bytes(std::string_view member) const {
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

// As with bytes(), a single element that is not a string refuses the whole array; it is not
// skipped.
Result<std::vector<std::string>> Args::texts(std::string_view member) const {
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

Result<Json> Args::passed_on(std::string_view member) const {
  const Json* v = find(member);
  // An absent member is not refused here: the caller gets JSON null to pass on.
  if (v == nullptr) return Json(nullptr);
  auto plain = plain_json(*v);
  // When plain_json yields nothing, the refusal names this member.
  if (!plain) {
    return refusal(key_,
                   "argument " + std::string(member) + " holds a number too large for a double");
  }
  return std::move(*plain);
}

Error Args::missing(std::string_view member) const {
  return refusal(key_, "argument " + std::string(member) + " is missing");
}

// Example: key window/set_title and member title give: command window:set_title: argument title
// must be a string.
Error Args::wrong(std::string_view member, std::string_view expected) const {
  return refusal(key_, "argument " + std::string(member) + " must be " + std::string(expected));
}

std::string name_of(const CommandKey& key) { return key.set + ":" + key.command; }

Error refusal(const CommandKey& key, std::string_view why) {
  return Error{"command " + name_of(key) + ": " + std::string(why)};
}

Json point_json(Point p) { return Json{{"x", p.x}, {"y", p.y}}; }

Json extent_json(Extent e) { return Json{{"width", e.width}, {"height", e.height}}; }

// A host without an event hub leaves env.events null, and the command is refused instead of using
// the pointer.
Result<EventHub*> events_of(const BuiltinEnvironment& env, const CommandKey& key) {
  if (env.events == nullptr) return refusal(key, "events are not available");
  return env.events;
}

// Same as events_of: a null env.resources refuses the command.
Result<ResourceTable*> resources_of(const BuiltinEnvironment& env, const CommandKey& key) {
  if (env.resources == nullptr) return refusal(key, "resources are not available");
  return env.resources;
}

Result<std::string> event_name(const CommandKey& key, const Args& args) {
  // A missing "event" member, or one that is not a string, returns the reader's own refusal before
  // the name rules are checked.
  WEFT_TRY_ASSIGN(event, args.text("event"));
  if (!EventHub::valid_event_name(event)) {
    return refusal(key, "event names hold only letters, digits, '-', '/', ':' and '_'");
  }
  return event;
}

Json hold_image(ResourceTable& resources, std::shared_ptr<Image> image) {
  // The table receives the shared image, and the page gets whatever id add() returns, wrapped as
  // JSON.
  return Json(resources.add(std::move(image)));
}

}  // namespace weft::builtin

#pragma once
// The page's event listeners and the delivery of emitted events to the web views that listen:
// what the built-in event commands act on.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "weft/json.hpp"

namespace weft {

// Where an event goes: everyone, or the windows / web views of one label.
struct EventTarget {
  enum class Kind { Any, Window, Webview, App };
  Kind kind = Kind::Any;
  std::string label;
};

class EventHub {
 public:
  // Hands one message (a JSON object text) to the web view of that label.
  using Deliver = std::function<void(const std::string& webview_label, const std::string& json)>;
  explicit EventHub(Deliver deliver) : deliver_(std::move(deliver)) {}

  // Registers a listener of a web view; `handler` is the page's callback id. Returns the
  // listener id.
  std::uint32_t listen(std::string event, EventTarget target, std::uint32_t handler,
                       std::string webview_label, std::string window_label);
  bool unlisten(std::string_view event, std::uint32_t id);
  // Delivers to every matching listener; `to` limits it to one target.
  void emit(std::string_view event, const Json& payload, const std::optional<EventTarget>& to);
  std::size_t listener_count() const { return listeners_.size(); }

  static bool valid_event_name(std::string_view name);

 private:
  struct Listener {
    std::uint32_t id;
    std::string event;
    EventTarget target;
    std::uint32_t handler;
    std::string webview_label;
    std::string window_label;
  };
  Deliver deliver_;
  std::uint32_t next_ = 1;
  std::vector<Listener> listeners_;
};

}  // namespace weft

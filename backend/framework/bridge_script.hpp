#pragma once
// The script that every document of the application's origin runs before its own scripts: it
// defines window.__WEFT__.invoke(command, args, options) and the event helpers
//   listen(event, callback, {target}) -> promise of the listener id
//   unlisten(event, id), emit(event, payload), emitTo(target, event, payload)
// which call the built-in "event:" commands. A delivered event {event,id,handler,payload}
// reaches the callback of its handler id as {event, id, payload}: over the host's message
// channel where the document has one ({"__weft":"event","message":...}), else over the
// loopback host's event stream, which the first listen opens.
//
// invoke returns a promise that resolves with the command's decoded result or rejects with the
// plain error text. Calls go out as HTTP requests through the document's own fetch (captured
// before any page script runs), or as web messages where the document has no fetch but a host
// message channel (window.chrome.webview). Calls made before a transport is connected are held
// and sent in order once it is; a document that still has none when its DOM is loaded rejects
// them. A document of any other origin gets no invoke function.

#include <string>
#include <string_view>

#include "bridge.hpp"

namespace weft {

// The script for the given application origin; it holds the key.
std::string bridge_init_script(std::string_view origin, const InvokeKey& key);

// The script text inside a <script> element, placed in the document's head before its first
// module script (or before </head>, or at the start when it has no head).
std::string inject_bridge_script(std::string_view html, std::string_view script);

}  // namespace weft

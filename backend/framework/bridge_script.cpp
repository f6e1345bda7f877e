// The init script of the command bridge.

#include "bridge_script.hpp"

#include "ascii_text.hpp"
#include "event_stream.hpp"
#include "weft/json.hpp"

namespace weft {
namespace {

// @ORIGIN@, @KEY@, @PATH@, @EVENTS_PATH@, @KEY_HEADER@ and @RESULT_HEADER@ are replaced by JSON
// strings.
constexpr std::string_view kScript = R"JS((function () {
  "use strict";
  var w = window;
  var ORIGIN = @ORIGIN@;
  var KEY = @KEY@;
  if (w.__WEFT__ !== undefined || !w.location || w.location.origin !== ORIGIN) return;
  var URL_PREFIX = ORIGIN + @PATH@;
  var ownFetch = typeof w.fetch === "function" ? w.fetch.bind(w) : null;
  var queue = [];
  var send = null;
  var unavailable = false;

  function isBytes(v) {
    return typeof ArrayBuffer === "function" && (v instanceof ArrayBuffer || ArrayBuffer.isView(v));
  }
  function bytesOf(v) {
    return v instanceof ArrayBuffer ? new Uint8Array(v) : new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  }
  function decode(text) {
    if (text === "") return null;
    try { return JSON.parse(text); } catch (e) { return text; }
  }
  function failureText(v) {
    return typeof v === "string" ? v : JSON.stringify(v);
  }
  function messageOf(e) {
    return e && e.message ? String(e.message) : String(e);
  }
  function argsText(call) {
    var text = JSON.stringify(call.args);
    return text === undefined ? "null" : text;
  }

  function viaFetch(fetchFn) {
    return function (call) {
      var raw = isBytes(call.args);
      var body;
      try { body = raw ? bytesOf(call.args) : argsText(call); } catch (e) { call.reject(messageOf(e)); return; }
      var headers = {};
      headers["Content-Type"] = raw ? "application/octet-stream" : "application/json";
      headers[@KEY_HEADER@] = KEY;
      fetchFn(URL_PREFIX + encodeURIComponent(call.command), {
        method: "POST", headers: headers, body: body, cache: "no-store", credentials: "same-origin"
      }).then(function (response) {
        return response.text().then(function (text) {
          var value = decode(text);
          if (response.headers.get(@RESULT_HEADER@) === "ok") call.resolve(value);
          else call.reject(failureText(value));
        });
      }).catch(function (e) {
        call.reject("The command bridge could not reach the application: " + messageOf(e));
      });
    };
  }

  function base64(bytes) {
    var s = "";
    for (var i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
    return w.btoa(s);
  }

  function viaMessage(channel) {
    var pending = new Map();
    var nextId = 1;
    channel.addEventListener("message", function (event) {
      var d = event.data;
      if (!d || d.__weft !== "reply" || !pending.has(d.id)) return;
      var call = pending.get(d.id);
      pending.delete(d.id);
      if (d.ok === true) call.resolve(d.value === undefined ? null : d.value);
      else call.reject(failureText(d.value));
    });
    return function (call) {
      var id = nextId++;
      var message = { __weft: "invoke", id: id, command: call.command, key: KEY };
      try {
        if (isBytes(call.args)) message.raw = base64(bytesOf(call.args));
        else message.args = argsText(call);
      } catch (e) { call.reject(messageOf(e)); return; }
      pending.set(id, call);
      try { channel.postMessage(message); } catch (e) { pending.delete(id); call.reject(messageOf(e)); }
    };
  }

  function connect() {
    if (ownFetch) { send = viaFetch(ownFetch); }
    else {
      var channel = w.chrome && w.chrome.webview;
      if (channel && typeof channel.postMessage === "function") send = viaMessage(channel);
    }
    if (!send) return false;
    var held = queue;
    queue = [];
    held.forEach(send);
    return true;
  }

  function invoke(command, args, options) {
    return new Promise(function (resolve, reject) {
      var call = { command: String(command), args: args === undefined ? {} : args, options: options, resolve: resolve, reject: reject };
      if (send) send(call);
      else if (unavailable) reject("The command bridge is not available in this document");
      else queue.push(call);
    });
  }

  // Events: the page's callbacks by handler id; delivered messages {event,id,handler,payload}
  // arrive as web messages where the host has a message channel, else on an event stream.
  var callbacks = new Map();
  var handlerOfListener = new Map();
  var nextHandler = 1;
  var stream = null;

  function deliver(m) {
    if (!m || typeof m.handler !== "number") return;
    var callback = callbacks.get(m.handler);
    if (callback) callback({ event: m.event, id: m.id, payload: m.payload });
  }
  function eventsReady() {
    var channel = w.chrome && w.chrome.webview;
    if (channel && typeof channel.addEventListener === "function") {
      if (!stream) {
        stream = Promise.resolve();
        channel.addEventListener("message", function (event) {
          var d = event.data;
          if (d && d.__weft === "event") deliver(d.message);
        });
      }
      return stream;
    }
    if (stream) return stream;
    if (typeof w.EventSource !== "function") return Promise.reject("Events are not available in this document");
    stream = new Promise(function (resolve, reject) {
      var source = new w.EventSource(ORIGIN + @EVENTS_PATH@ + "?key=" + encodeURIComponent(KEY));
      var open = false;
      source.addEventListener("open", function () { open = true; resolve(); });
      source.addEventListener("error", function () {
        if (open) return;  // the stream reconnects by itself
        source.close();
        stream = null;
        reject("The event stream of the application could not be opened");
      });
      source.addEventListener("message", function (event) {
        try { deliver(JSON.parse(event.data)); } catch (e) { }
      });
    });
    return stream;
  }
  // A target is an object {kind, label}; a bare label names a window.
  function targetOf(target) {
    if (typeof target === "string") return { kind: "Window", label: target };
    return target === undefined || target === null ? { kind: "Any" } : target;
  }
  function listen(event, callback, options) {
    if (typeof callback !== "function") return Promise.reject("listen needs a callback function");
    var handler = nextHandler++;
    callbacks.set(handler, callback);
    var target = targetOf(options && options.target);
    return eventsReady().then(function () {
      return invoke("event:listen", { event: event, target: target, handler: handler });
    }).then(function (id) {
      handlerOfListener.set(id, handler);
      return id;
    }, function (e) {
      callbacks.delete(handler);
      throw e;
    });
  }
  function unlisten(event, id) {
    return invoke("event:unlisten", { event: event, eventId: id }).then(function () {
      var handler = handlerOfListener.get(id);
      handlerOfListener.delete(id);
      if (handler !== undefined) callbacks.delete(handler);
      return null;
    });
  }
  function emit(event, payload) {
    return invoke("event:emit", { event: event, payload: payload === undefined ? null : payload });
  }
  function emitTo(target, event, payload) {
    return invoke("event:emit_to", { target: targetOf(target), event: event, payload: payload === undefined ? null : payload });
  }

  Object.defineProperty(w, "__WEFT__", {
    value: Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten, emit: emit, emitTo: emitTo }),
    enumerable: false, configurable: false, writable: false
  });
  if (!connect() && typeof w.addEventListener === "function") {
    w.addEventListener("DOMContentLoaded", function () {
      if (connect()) return;
      unavailable = true;
      var held = queue;
      queue = [];
      held.forEach(function (call) { call.reject("The command bridge is not available in this document"); });
    }, { once: true });
  }
})();
)JS";

// A JSON string that is also safe inside an HTML <script> element.
std::string script_string(std::string_view text) {
  const std::string json = Json(std::string(text)).dump(-1, ' ', true);
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else if (c == '&')
      out += "\\u0026";
    else
      out.push_back(c);
  }
  return out;
}

void replace_all(std::string& s, std::string_view from, const std::string& to) {
  // The next search starts after the inserted text. Replacement text that happens to contain
  // `from` is therefore never rescanned or replaced again.
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

}  // namespace

// Fills the script template's placeholders with quoted JavaScript strings: the application's
// origin, the key, and the bridge's path and header names. The filled script does nothing in
// documents whose location.origin differs from that origin. Otherwise it defines a frozen,
// non-writable window.__WEFT__ with invoke, listen, unlisten, emit and emitTo. It sends calls by
// fetch as POST requests, or else as chrome.webview messages. Calls are queued until one of those
// is present, and are rejected at DOMContentLoaded if neither ever appears.
std::string bridge_init_script(std::string_view origin, const InvokeKey& key) {
  std::string script(kScript);
  // The template holds bare placeholders, because script_string supplies the quotes. So "var KEY =
  // @KEY@;" becomes an assignment of the quoted 64-digit key.
  replace_all(script, "@ORIGIN@", script_string(origin));
  replace_all(script, "@KEY@", script_string(key.text()));
  replace_all(script, "@PATH@", script_string(kInvokePathPrefix));
  replace_all(script, "@EVENTS_PATH@", script_string(kEventStreamPath));
  replace_all(script, "@KEY_HEADER@", script_string(kInvokeKeyHeader));
  replace_all(script, "@RESULT_HEADER@", script_string(kInvokeResultHeader));
  return script;
}

// Inserts the script as an inline script element into the page's HTML. It goes before the first
// module script inside the head, so it runs before the page's modules. If there is none, it goes
// right before "</head>", and failing that, at the very start of the document.
std::string inject_bridge_script(std::string_view html, std::string_view script) {
  const std::string element = "<script>" + std::string(script) + "</script>";
  // The search runs on a lower-cased copy so that tags match in any letter case, and its positions
  // are then used to cut the original html. This relies on lower-casing keeping the text's length
  // unchanged.
  const std::string folded = ascii::to_lower(html);
  std::size_t at = std::string::npos;
  // When there is no "</head>", head_end is npos, so every script tag in the document is examined
  // and the fallback below puts the element at the start.
  const auto head_end = folded.find("</head>");
  // The first module script inside the head.
  for (auto pos = folded.find("<script"); pos != std::string::npos && pos < head_end;
       pos = folded.find("<script", pos + 1)) {
    // A "<script" with no later ">" ends the search.
    const auto tag_end = folded.find('>', pos);
    if (tag_end == std::string::npos) break;
    // Only the exact spelling type="module", with double quotes, inside the opening tag marks a
    // module script. Other script tags are passed over.
    if (folded.substr(pos, tag_end - pos).find("type=\"module\"") != std::string::npos) {
      at = pos;
      break;
    }
  }
  if (at == std::string::npos) at = head_end;
  if (at == std::string::npos) at = 0;
  // Apart from the inserted element, the original html is kept unchanged, including its original
  // letter case.
  std::string out(html.substr(0, at));
  out += element;
  out.append(html.substr(at));
  return out;
}

}  // namespace weft

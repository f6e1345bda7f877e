// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll, for tests and development
// only; it is never shipped. It exports the entry point the WebView2 loader calls,
//
//   HRESULT CreateWebViewEnvironmentWithOptionsInternal(bool check_running_instance,
//       int runtime_type, PCWSTR user_data_folder, IUnknown* options,
//       ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
//
// and answers the environment, controller, web view and settings interfaces, laid out from the
// table of WebView2 interfaces (com.hpp). Behind them stands Chromium, driven over the DevTools
// protocol: one page target per web view, the resource filters as request interception (a
// paused request the host leaves unanswered is failed, never passed to the network), scripts
// on every new document, navigation, and web messages both ways through a
// window.chrome.webview of ours.
//
// Settings from the environment:
//   TALVO_WV2_DEVTOOLS  the browser's DevTools WebSocket, ws://127.0.0.1:PORT/devtools/browser/ID
//                       (the test harness starts Chromium with --remote-debugging-port)
//   TALVO_WV2_RECORD    a file to append the record to (record.hpp)
//   TALVO_WV2_FAIL      a failure to act out:
//                         environment        the environment's creation fails (in its handler)
//                         environment-call   the entry point itself fails
//                         webview            every web view's creation fails (in its handler)
//                         set-response:TEXT  the first put_Response for the first request whose
//                                            URI holds TEXT fails
//                         make-response:N    the first CreateWebResourceResponse with status N
//                                            fails
//                         read-request:TEXT  get_Content of the first request whose URI holds
//                                            TEXT fails

#include <windows.h>
// windows.h first.
#include <bcrypt.h>
#include <objidl.h>
#include <shlwapi.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "com.hpp"
#include "devtools.hpp"
#include "record.hpp"
#include "win32/utf.hpp"

namespace wv2_stand_in {
namespace {

using win32::to_utf8;
using win32::to_wide;

// Same layout as the event-registration token: one 64-bit value, written by the add_ methods
// through a pointer and passed by value to the remove_ methods.
struct Token {
  __int64 value;
};

// Returned by methods called on a closed view or on a request whose outcome is already sent.
constexpr HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// Empty when the variable is absent, empty or longer than the buffer; otherwise the UTF-16 value
// converted to UTF-8.
std::string env_text(const wchar_t* name) {
  wchar_t buf[32768];
  const DWORD n = ::GetEnvironmentVariableW(name, buf, 32768);
  if (n == 0 || n >= 32768) return {};
  return to_utf8(std::wstring_view(buf, n));
}

// The failure TALVO_WV2_FAIL asks for, read once.
struct FailMode {
  // The text before the first colon. For "make-response:404", kind is "make-response" and arg is
  // "404"; with no colon, arg stays empty.
  std::string kind;
  std::string arg;
  // Set by fail_once on its first hit, so each one-time failure happens once per process.
  bool used = false;
  bool is(std::string_view k) const { return kind == k; }
};
// Built on first use from TALVO_WV2_FAIL and kept as a function-local static.
FailMode& fail_mode() {
  static FailMode mode = [] {
    FailMode m;
    const std::string text = env_text(L"TALVO_WV2_FAIL");
    const auto colon = text.find(':');
    m.kind = text.substr(0, colon);
    if (colon != std::string::npos) m.arg = text.substr(colon + 1);
    return m;
  }();
  return mode;
}
// Whether a one-time failure of `kind` hits `subject` now (and uses it up).
bool fail_once(std::string_view kind, std::string_view subject, bool exact = false) {
  // With exact, the whole subject must equal arg; otherwise arg only has to occur in it. For
  // example, "set-response:/api" hits the first URI containing "/api". In substring mode an empty
  // arg matches any subject.
  FailMode& m = fail_mode();
  if (m.used || !m.is(kind)) return false;
  const bool hit = exact ? subject == m.arg : subject.find(m.arg) != std::string_view::npos;
  if (hit) m.used = true;
  return hit;
}

// The interface names of the table, once each.
constexpr const char* kEnvironment = "ICoreWebView2Environment";
// These names must match rows of the interface table; interface_info aborts on any that does not.
constexpr const char* kController = "ICoreWebView2Controller";
constexpr const char* kWebView = "ICoreWebView2";
constexpr const char* kSettings = "ICoreWebView2Settings4";
constexpr const char* kDeferral = "ICoreWebView2Deferral";
constexpr const char* kIterator = "ICoreWebView2HttpHeadersCollectionIterator";
constexpr const char* kRequestHeaders = "ICoreWebView2HttpRequestHeaders";
constexpr const char* kRequest = "ICoreWebView2WebResourceRequest";
constexpr const char* kResponse = "ICoreWebView2WebResourceResponse";
constexpr const char* kRequestedArgs = "ICoreWebView2WebResourceRequestedEventArgs";
constexpr const char* kMessageArgs = "ICoreWebView2WebMessageReceivedEventArgs";
constexpr const char* kEnvironmentHandler =
    "ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler";
constexpr const char* kControllerHandler =
    "ICoreWebView2CreateCoreWebView2ControllerCompletedHandler";
constexpr const char* kRequestedHandler = "ICoreWebView2WebResourceRequestedEventHandler";
constexpr const char* kMessageHandler = "ICoreWebView2WebMessageReceivedEventHandler";
constexpr const char* kScriptHandler =
    "ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler";

// The name of the DevTools binding behind window.chrome.webview.postMessage, and of the
// function that delivers the host's messages; random, so that a page cannot guess them.
const std::string& secret_name(int which) {
  // Two names are made once per process, each "__wv2_" plus 24 hex digits from 12 random bytes.
  // Index 0 is the binding and index 1 the delivery function.
  static const std::array<std::string, 2> names = [] {
    std::array<std::string, 2> made;
    for (auto& n : made) {
      unsigned char bytes[12];
      ::BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
      n = "__wv2_";
      for (unsigned char b : bytes) {
        // Each byte gives two hex digits, high nibble first.
        n.push_back("0123456789abcdef"[b >> 4]);
        n.push_back("0123456789abcdef"[b & 15]);
      }
    }
    return made;
  }();
  return names[which];
}
const std::string& binding_name() { return secret_name(0); }
const std::string& deliver_name() { return secret_name(1); }

// window.chrome.webview of the top-level document: postMessage through the binding (which it
// takes off the global object), and the host's messages as "message" events.
std::string web_message_script() {
  // The script first takes the binding into a local and deletes it from window, so later page
  // scripts cannot call it directly. A frame other than the top one returns right after that
  // deletion and gets no chrome.webview. postMessage sends JSON text and throws when the binding
  // is missing or the value has no JSON form. The delivery function is defined non-writable and
  // non-configurable, and it dispatches a MessageEvent carrying the host's value.
  return R"JS((function () {
  "use strict";
  var BINDING = ")JS" +
         binding_name() + R"JS(";
  var DELIVER = ")JS" +
         deliver_name() + R"JS(";
  var post = typeof window[BINDING] === "function" ? window[BINDING] : null;
  try { delete window[BINDING]; } catch (e) {}
  if (window !== window.top) return;
  var target = new EventTarget();
  var webview = {
    postMessage: function (message) {
      if (!post) throw new Error("Web messages are disabled for this document.");
      var text = JSON.stringify(message);
      if (text === undefined) throw new TypeError("The message cannot be sent as JSON.");
      post(text);
    },
    addEventListener: function (type, listener, options) { target.addEventListener(type, listener, options); },
    removeEventListener: function (type, listener, options) { target.removeEventListener(type, listener, options); }
  };
  Object.defineProperty(window, DELIVER, {
    value: function (data) { target.dispatchEvent(new MessageEvent("message", { data: data })); },
    enumerable: false, configurable: false, writable: false
  });
  if (!window.chrome) window.chrome = {};
  Object.defineProperty(window.chrome, "webview", { value: webview, enumerable: true, configurable: false, writable: false });
})();)JS";
}

// The DevTools resource type of a WebView2 resource context (0 is every type).
const char* resource_type(int context) {
  // Indexed by the WebView2 context number. Entry 0 is null, so no resourceType is set and the
  // pattern matches every type; numbers outside 0..16 also give null.
  static const char* const kTypes[] = {
      nullptr,    "Document",       "Stylesheet",  "Image",
      "Media",    "Font",           "Script",      "XHR",
      "Fetch",    "TextTrack",      "EventSource", "WebSocket",
      "Manifest", "SignedExchange", "Ping",        "CSPViolationReport",
      "Other"};
  return context >= 0 && context < 17 ? kTypes[context] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// The browser connection and the web views' state behind the COM faces.

class Browser;
class View;

// The host handlers of one event in the order added; each HostRef holds a reference to its
// handler.
struct Handlers {
  std::vector<std::pair<__int64, HostRef>> list;
  // The counter passed in is shared by a view's two lists, so tokens are unique across both; the
  // first id is 1. The token is written only when a pointer is given.
  __int64 add(void* handler, Token* token, __int64& next) {
    const __int64 id = ++next;
    list.emplace_back(id, HostRef(handler));
    if (token != nullptr) token->value = id;
    return id;
  }
  // Returns false when no entry has that id. Erasing the entry releases the handler's reference.
  bool remove(__int64 id) {
    auto it = std::find_if(list.begin(), list.end(), [id](auto& h) { return h.first == id; });
    if (it == list.end()) return false;
    list.erase(it);
    return true;
  }
};

// The twelve yes/no settings, in the table's order, with their documented defaults.
enum Flag {
  // Indices into View::flags, kFlagNames and kFlagDefaults; the three must stay in the same order.
  kScript,
  kWebMessage,
  kScriptDialogs,
  kStatusBar,
  kDevTools,
  kContextMenus,
  kHostObjects,
  kZoomControl,
  kBuiltInErrorPage,
  kAcceleratorKeys,
  kPasswordAutosave,
  kGeneralAutofill,
  // The number of flags, used to size the three arrays.
  kFlagCount
};
constexpr const char* kFlagNames[kFlagCount] = {"IsScriptEnabled",
                                                "IsWebMessageEnabled",
                                                "AreDefaultScriptDialogsEnabled",
                                                "IsStatusBarEnabled",
                                                "AreDevToolsEnabled",
                                                "AreDefaultContextMenusEnabled",
                                                "AreHostObjectsAllowed",
                                                "IsZoomControlEnabled",
                                                "IsBuiltInErrorPageEnabled",
                                                "AreBrowserAcceleratorKeysEnabled",
                                                "IsPasswordAutosaveEnabled",
                                                "IsGeneralAutofillEnabled"};
// Each setting starts on except password autosave, at index 10.
constexpr bool kFlagDefaults[kFlagCount] = {true, true, true, true, true,  true,
                                            true, true, true, true, false, true};

// A paused request on its way to the host and back.
struct Pending {
  // Weak, so a paused request does not keep a closed view alive; finish checks it before sending
  // anything.
  std::weak_ptr<View> view;
  std::string request_id;
  std::string uri;
  std::string method;
  // Set through put_Response; a null value at finish means the request is failed rather than
  // fulfilled.
  Com* response = nullptr;  // holds a reference while set
  // Deferrals taken and not yet completed. finish runs once this reaches zero after handlers_done
  // is set.
  int deferrals = 0;
  bool handlers_done = false;
  // Guards against a second finish. It also makes put_Response and GetDeferral return kClosed
  // afterwards.
  bool finished = false;
  // now_ms at the pause, for the "ms" field of the request record.
  double paused_at = 0;
  // Releases the reference that put_Response took on the stored response.
  ~Pending() {
    if (response != nullptr) response->release();
  }
  void finish();
};

class Browser : public std::enable_shared_from_this<Browser> {
 public:
  // Created by the entry point. The commands, replies and events of all of a browser's views share
  // this one connection.
  std::unique_ptr<DevTools> devtools;
  // Keyed by DevTools session id. The entries are weak pointers, and close erases its own entry.
  std::map<std::string, std::weak_ptr<View>> views;  // by session
  // Filled from Browser.getVersion before the environment is handed to the host; get_UserAgent
  // falls back to it.
  std::string user_agent;
  void on_event(const std::string& method, const Json& params, const std::string& session);
};

class View : public std::enable_shared_from_this<View> {
 public:
  // Holds the browser and its connection alive for as long as any view exists.
  std::shared_ptr<Browser> browser;
  HWND parent = nullptr;
  std::string target_id;
  std::string session;
  // Set by close or by a detach event. Most COM methods then return kClosed, and call sends
  // nothing.
  bool closed = false;
  bool visible = true;
  // Starts as the parent window's client rectangle.
  RECT bounds{};
  bool flags[kFlagCount];
  // Empty until put_UserAgent receives non-empty text.
  std::optional<std::string> user_agent;
  // A single counter for both handler lists, so no two tokens of a view collide.
  __int64 next_token = 0;
  Handlers resource_handlers;
  Handlers message_handlers;
  // Pattern and resource context pairs, in the order added; each new filter resends the whole
  // list.
  std::vector<std::pair<std::string, int>> filters;
  // The frame id of the top-level document, taken from Page.frameNavigated events without a
  // parentId.
  std::string main_frame;
  std::string main_url = "about:blank";
  // Execution context id to frame id for each frame's default context. It is used to tell whether
  // a binding call came from the top-level document.
  std::map<int, std::string> context_frames;
  // The view owns one reference to each face and releases it in close; the host gets new
  // references through share.
  Com* webview_face = nullptr;  // the ICoreWebView2 object, for the handlers' sender
  Com* settings_face = nullptr;

  View() { std::copy(std::begin(kFlagDefaults), std::end(kFlagDefaults), std::begin(flags)); }

  // Each of a view's commands goes to its session. After close, or with no connection, the command
  // is dropped without a reply.
  void call(const std::string& method, Json params, DevTools::Reply reply = {}) {
    if (closed || !browser->devtools) return;
    browser->devtools->call(method, std::move(params), session, std::move(reply));
  }
  // A snapshot recorded with each navigation; UserAgent is null until it is overridden.
  Json settings_json() const {
    Json s = Json::object();
    for (int i = 0; i < kFlagCount; ++i) s[kFlagNames[i]] = flags[i];
    s["UserAgent"] = user_agent ? Json(*user_agent) : Json(nullptr);
    return s;
  }
  // Fetch.enable replaces the previous pattern list, so the whole list is sent each time,
  // intercepting at the Request stage only. For example, ("*", 0) and ("*.png", 3) give two
  // patterns, the second with resourceType "Image".
  void apply_fetch_patterns() {
    Json patterns = Json::array();
    for (const auto& [uri, context] : filters) {
      Json p = {{"urlPattern", uri}, {"requestStage", "Request"}};
      if (const char* type = resource_type(context)) p["resourceType"] = type;
      patterns.push_back(std::move(p));
    }
    call("Fetch.enable", {{"patterns", std::move(patterns)}});
  }
  void on_event(const std::string& method, const Json& params);
  void on_request_paused(const Json& params);
  void on_binding_called(const Json& params);
  void close();
};

// ---------------------------------------------------------------------------------------------
// The COM objects. Each method is a plain function of the vtable; `self` is the object's face.

template <class T>
T& self_of(void* self) {
  return Com::of<T>(self);
}

// Iterates its own copy of the headers, so changes made through RequestHeaders after creation do
// not affect it.
class HeaderIterator final : public Com {
 public:
  explicit HeaderIterator(std::vector<std::pair<std::string, std::string>> headers)
      : Com(interface_info(kIterator), vtable()), headers_(std::move(headers)) {}

 private:
  static void* const* vtable() {
    static void* const* t = make_vtable(kIterator, {{"GetCurrentHeader", fn(&GetCurrentHeader)},
                                                    {"get_HasCurrentHeader", fn(&HasCurrent)},
                                                    {"MoveNext", fn(&MoveNext)}});
    return t;
  }
  // at_ indexes the current header; once past the end the call returns ERROR_NO_MORE_ITEMS. Both
  // strings are task memory for the caller to free.
  static HRESULT STDMETHODCALLTYPE GetCurrentHeader(void* self, LPWSTR* name, LPWSTR* value) {
    auto& it = self_of<HeaderIterator>(self);
    if (name == nullptr || value == nullptr) return E_POINTER;
    if (it.at_ >= it.headers_.size()) return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
    *name = co_string(to_wide(it.headers_[it.at_].first));
    *value = co_string(to_wide(it.headers_[it.at_].second));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE HasCurrent(void* self, BOOL* has) {
    if (has == nullptr) return E_POINTER;
    auto& it = self_of<HeaderIterator>(self);
    *has = it.at_ < it.headers_.size();
    return S_OK;
  }
  // at_ never passes the list size, so a two-header list gives TRUE, then FALSE, and FALSE again
  // on further calls.
  static HRESULT STDMETHODCALLTYPE MoveNext(void* self, BOOL* has_next) {
    if (has_next == nullptr) return E_POINTER;
    auto& it = self_of<HeaderIterator>(self);
    if (it.at_ < it.headers_.size()) ++it.at_;
    *has_next = it.at_ < it.headers_.size();
    return S_OK;
  }
  std::vector<std::pair<std::string, std::string>> headers_;
  std::size_t at_ = 0;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// ASCII case-insensitive equality: "Content-Type" equals "content-type". Other bytes compare
// exactly.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto f = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return f(x) == f(y);
         });
}

// Shares its list with the Request through a shared_ptr, so SetHeader and RemoveHeader through any
// headers object change the request itself.
class RequestHeaders final : public Com {
 public:
  explicit RequestHeaders(std::shared_ptr<HeaderList> headers)
      : Com(interface_info(kRequestHeaders), vtable()), headers_(std::move(headers)) {}

 private:
  static void* const* vtable() {
    static void* const* t = make_vtable(kRequestHeaders, {{"GetHeader", fn(&GetHeader)},
                                                          {"GetHeaders", fn(&GetHeaders)},
                                                          {"Contains", fn(&Contains)},
                                                          {"SetHeader", fn(&SetHeader)},
                                                          {"RemoveHeader", fn(&RemoveHeader)},
                                                          {"GetIterator", fn(&GetIterator)}});
    return t;
  }
  // The first header whose name matches wins. With no match, the value is null and the result is
  // ERROR_NOT_FOUND.
  static HRESULT STDMETHODCALLTYPE GetHeader(void* self, LPCWSTR name, LPWSTR* value) {
    if (name == nullptr || value == nullptr) return E_POINTER;
    for (const auto& [n, v] : *self_of<RequestHeaders>(self).headers_) {
      if (same_name(n, to_utf8(name))) {
        *value = co_string(to_wide(v));
        return S_OK;
      }
    }
    *value = nullptr;
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  // Returns an iterator over the matching entries only. The new object's single starting reference
  // goes to the caller.
  static HRESULT STDMETHODCALLTYPE GetHeaders(void* self, LPCWSTR name, void** out) {
    if (name == nullptr || out == nullptr) return E_POINTER;
    HeaderList found;
    for (const auto& h : *self_of<RequestHeaders>(self).headers_) {
      if (same_name(h.first, to_utf8(name))) found.push_back(h);
    }
    *out = (new HeaderIterator(std::move(found)))->face();
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE Contains(void* self, LPCWSTR name, BOOL* has) {
    if (name == nullptr || has == nullptr) return E_POINTER;
    *has = FALSE;
    for (const auto& h : *self_of<RequestHeaders>(self).headers_) {
      if (same_name(h.first, to_utf8(name))) *has = TRUE;
    }
    return S_OK;
  }
  // Removes every header of that name and then appends one, so afterwards the name has exactly one
  // value, at the end of the list.
  static HRESULT STDMETHODCALLTYPE SetHeader(void* self, LPCWSTR name, LPCWSTR value) {
    if (name == nullptr || value == nullptr) return E_POINTER;
    RemoveHeader(self, name);
    self_of<RequestHeaders>(self).headers_->emplace_back(to_utf8(name), to_utf8(value));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE RemoveHeader(void* self, LPCWSTR name) {
    if (name == nullptr) return E_POINTER;
    auto& list = *self_of<RequestHeaders>(self).headers_;
    const std::string n = to_utf8(name);
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const auto& h) { return same_name(h.first, n); }),
               list.end());
    return S_OK;
  }
  // The iterator gets a copy of the current list.
  static HRESULT STDMETHODCALLTYPE GetIterator(void* self, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = (new HeaderIterator(*self_of<RequestHeaders>(self).headers_))->face();
    return S_OK;
  }
  std::shared_ptr<HeaderList> headers_;
};

class Request final : public Com {
 public:
  // A body that is absent means the request has none, which get_Content reports as a null stream;
  // an empty body still gets a stream.
  Request(std::string uri, std::string method, HeaderList headers, std::optional<std::string> body)
      : Com(interface_info(kRequest), vtable()),
        uri_(std::move(uri)),
        method_(std::move(method)),
        headers_(std::make_shared<HeaderList>(std::move(headers))),
        body_(std::move(body)) {}
  // Set when the request is created, by the read-request failure mode; makes get_Content fail.
  bool fail_content = false;

 private:
  static void* const* vtable() {
    static void* const* t = make_vtable(kRequest, {{"get_Uri", fn(&get_Uri)},
                                                   {"put_Uri", fn(&put_Uri)},
                                                   {"get_Method", fn(&get_Method)},
                                                   {"put_Method", fn(&put_Method)},
                                                   {"get_Content", fn(&get_Content)},
                                                   {"put_Content", fn(&put_Content)},
                                                   {"get_Headers", fn(&get_Headers)}});
    return t;
  }
  static HRESULT STDMETHODCALLTYPE get_Uri(void* self, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = co_string(to_wide(self_of<Request>(self).uri_));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_Uri(void* self, LPCWSTR uri) {
    if (uri == nullptr) return E_POINTER;
    self_of<Request>(self).uri_ = to_utf8(uri);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_Method(void* self, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = co_string(to_wide(self_of<Request>(self).method_));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_Method(void* self, LPCWSTR method) {
    if (method == nullptr) return E_POINTER;
    self_of<Request>(self).method_ = to_utf8(method);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_Content(void* self, IStream** out) {
    if (out == nullptr) return E_POINTER;
    auto& r = self_of<Request>(self);
    *out = nullptr;
    if (r.fail_content) {
      record({{"kind", "failure-acted"}, {"what", "read-request"}, {"uri", r.uri_}});
      return E_FAIL;
    }
    if (!r.body_) return S_OK;  // no body: a null stream
    *out = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(r.body_->data()),
                               static_cast<UINT>(r.body_->size()));
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  // Accepts any stream and keeps nothing.
  static HRESULT STDMETHODCALLTYPE put_Content(void*, IStream*) { return S_OK; }
  // Each call makes a new RequestHeaders that shares this request's list.
  static HRESULT STDMETHODCALLTYPE get_Headers(void* self, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = (new RequestHeaders(self_of<Request>(self).headers_))->face();
    return S_OK;
  }
  std::string uri_;
  std::string method_;
  std::shared_ptr<HeaderList> headers_;
  std::optional<std::string> body_;
};

// Its vtable has only IUnknown's slots. The host can only pass it back through put_Response, after
// which finish reads the fields directly.
class Response final : public Com {
 public:
  Response(IStream* content, int status, std::string reason, std::string headers)
      : Com(interface_info(kResponse), vtable()),
        content(content),
        status(status),
        reason(std::move(reason)),
        headers(std::move(headers)) {}
  // HostRef adds a reference to the host's stream and drops it with the response. A null stream
  // gives an empty body in read_all.
  HostRef content;
  int status;
  std::string reason;
  std::string headers;

 private:
  static void* const* vtable() {
    static void* const* t = make_vtable(kResponse, {});
    return t;
  }
};

class Deferral final : public Com {
 public:
  // Holds the Pending, so the last Complete can run finish after the handlers have returned.
  explicit Deferral(std::shared_ptr<Pending> pending)
      : Com(interface_info(kDeferral), vtable()), pending_(std::move(pending)) {}

 private:
  static void* const* vtable() {
    static void* const* t = make_vtable(kDeferral, {{"Complete", fn(&Complete)}});
    return t;
  }
  static HRESULT STDMETHODCALLTYPE Complete(void* self) {
    auto& d = self_of<Deferral>(self);
    // A second Complete on the same deferral returns E_UNEXPECTED and does not decrement the count
    // again.
    if (d.completed_) return E_UNEXPECTED;
    d.completed_ = true;
    // Finishes only when no deferral remains and the handlers are done. With two deferrals, the
    // first Complete leaves 1 and the second reaches 0 and finishes. A Complete made inside a
    // handler leaves finishing to on_request_paused.
    if (--d.pending_->deferrals == 0 && d.pending_->handlers_done) d.pending_->finish();
    return S_OK;
  }
  std::shared_ptr<Pending> pending_;
  bool completed_ = false;
};

class RequestedArgs final : public Com {
 public:
  // Takes over the request's starting reference, which its destructor releases.
  RequestedArgs(std::shared_ptr<Pending> pending, Request* request)
      : Com(interface_info(kRequestedArgs), vtable()),
        pending_(std::move(pending)),
        request_(request) {}
  ~RequestedArgs() override { request_->release(); }

 private:
  static void* const* vtable() {
    static void* const* t = make_vtable(kRequestedArgs, {{"get_Request", fn(&get_Request)},
                                                         {"get_Response", fn(&get_Response)},
                                                         {"put_Response", fn(&put_Response)},
                                                         {"GetDeferral", fn(&GetDeferral)}});
    return t;
  }
  static HRESULT STDMETHODCALLTYPE get_Request(void* self, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = self_of<RequestedArgs>(self).request_->share();
    return S_OK;
  }
  // S_OK with null when no response is set yet; otherwise a new reference to the stored one.
  static HRESULT STDMETHODCALLTYPE get_Response(void* self, void** out) {
    if (out == nullptr) return E_POINTER;
    Com* r = self_of<RequestedArgs>(self).pending_->response;
    *out = r != nullptr ? r->share() : nullptr;
    return S_OK;
  }
  // Refuses once finished, recording the late attempt, and refuses on a closed view. It fails once
  // under the set-response mode. Only objects whose InterfaceInfo is the response row are
  // accepted. The new reference is taken before the old one is released, so setting the same
  // object twice keeps it alive.
  static HRESULT STDMETHODCALLTYPE put_Response(void* self, void* response) {
    auto& a = self_of<RequestedArgs>(self);
    Pending& p = *a.pending_;
    if (p.finished) {
      record({{"kind", "late-response"}, {"uri", p.uri}});
      return kClosed;
    }
    if (auto view = p.view.lock(); !view || view->closed) return kClosed;
    if (fail_once("set-response", p.uri)) {
      record({{"kind", "failure-acted"}, {"what", "set-response"}, {"uri", p.uri}});
      return E_FAIL;
    }
    Com* next = response != nullptr ? static_cast<Face*>(response)->owner : nullptr;
    if (next != nullptr && &next->info() != &interface_info(kResponse)) return E_INVALIDARG;
    if (next != nullptr) next->add_ref();
    if (p.response != nullptr) p.response->release();
    p.response = next;
    return S_OK;
  }
  // Each deferral raises the count by one, and finish then waits for its Complete. Refused after
  // the request has finished.
  static HRESULT STDMETHODCALLTYPE GetDeferral(void* self, void** out) {
    if (out == nullptr) return E_POINTER;
    auto& a = self_of<RequestedArgs>(self);
    if (a.pending_->finished) return kClosed;
    ++a.pending_->deferrals;
    *out = (new Deferral(a.pending_))->face();
    return S_OK;
  }
  std::shared_ptr<Pending> pending_;
  Request* request_;
};

class MessageArgs final : public Com {
 public:
  // The top document's URL and the JSON text the page sent, both returned to the host as
  // task-memory strings.
  MessageArgs(std::string source, std::string json)
      : Com(interface_info(kMessageArgs), vtable()),
        source_(std::move(source)),
        json_(std::move(json)) {}

 private:
  static void* const* vtable() {
    static void* const* t = make_vtable(
        kMessageArgs, {{"get_Source", fn(&get_Source)}, {"get_WebMessageAsJson", fn(&get_Json)}});
    return t;
  }
  static HRESULT STDMETHODCALLTYPE get_Source(void* self, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = co_string(to_wide(self_of<MessageArgs>(self).source_));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_Json(void* self, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = co_string(to_wide(self_of<MessageArgs>(self).json_));
    return S_OK;
  }
  std::string source_;
  std::string json_;
};

class Settings final : public Com {
 public:
  // Reads and writes the flags of its View; the View's settings_face points at this object.
  explicit Settings(std::shared_ptr<View> view)
      : Com(interface_info(kSettings), vtable()), view_(std::move(view)) {}

 private:
  // One instantiation per flag; the vtable below pairs each with its get_ and put_ names.
  template <Flag F>
  static HRESULT STDMETHODCALLTYPE get(void* self, BOOL* out) {
    if (out == nullptr) return E_POINTER;
    *out = self_of<Settings>(self).view_->flags[F] ? TRUE : FALSE;
    return S_OK;
  }
  // Records each change. Only the script and web-message flags also send a command; the rest are
  // stored and reported.
  template <Flag F>
  static HRESULT STDMETHODCALLTYPE put(void* self, BOOL value) {
    View& view = *self_of<Settings>(self).view_;
    if (view.closed) return kClosed;
    const bool on = value != FALSE;
    view.flags[F] = on;
    record({{"kind", "setting"}, {"name", kFlagNames[F]}, {"value", on}});
    // The settings that change what the page does are carried out.
    if constexpr (F == kScript) view.call("Emulation.setScriptExecutionDisabled", {{"value", !on}});
    if constexpr (F == kWebMessage) {
      // Read when a new document loads: without the binding, its postMessage throws.
      if (on) {
        view.call("Runtime.addBinding", {{"name", binding_name()}});
      } else {
        view.call("Runtime.removeBinding", {{"name", binding_name()}});
      }
    }
    return S_OK;
  }
  // Returns the override when one is set, else the browser's user agent from Browser.getVersion.
  static HRESULT STDMETHODCALLTYPE get_UserAgent(void* self, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    View& view = *self_of<Settings>(self).view_;
    *out = co_string(to_wide(view.user_agent.value_or(view.browser->user_agent)));
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_UserAgent(void* self, LPCWSTR value) {
    if (value == nullptr) return E_POINTER;
    View& view = *self_of<Settings>(self).view_;
    if (view.closed) return kClosed;
    const std::string ua = to_utf8(value);
    record({{"kind", "setting"}, {"name", "UserAgent"}, {"value", ua}});
    if (ua.empty()) return S_OK;  // an empty value leaves the user agent as it is
    view.user_agent = ua;
    view.call("Emulation.setUserAgentOverride", {{"userAgent", ua}});
    return S_OK;
  }
  static void* const* vtable() {
// Each use expands to two entries, the getter and the setter of one flag.
#define WV2_FLAG(name, flag) \
  {"get_" name, fn(&get<flag>)}, { "put_" name, fn(&put<flag>) }
    static void* const* t =
        make_vtable(kSettings, {WV2_FLAG("IsScriptEnabled", kScript),
                                WV2_FLAG("IsWebMessageEnabled", kWebMessage),
                                WV2_FLAG("AreDefaultScriptDialogsEnabled", kScriptDialogs),
                                WV2_FLAG("IsStatusBarEnabled", kStatusBar),
                                WV2_FLAG("AreDevToolsEnabled", kDevTools),
                                WV2_FLAG("AreDefaultContextMenusEnabled", kContextMenus),
                                WV2_FLAG("AreHostObjectsAllowed", kHostObjects),
                                WV2_FLAG("IsZoomControlEnabled", kZoomControl),
                                WV2_FLAG("IsBuiltInErrorPageEnabled", kBuiltInErrorPage),
                                WV2_FLAG("AreBrowserAcceleratorKeysEnabled", kAcceleratorKeys),
                                WV2_FLAG("IsPasswordAutosaveEnabled", kPasswordAutosave),
                                WV2_FLAG("IsGeneralAutofillEnabled", kGeneralAutofill),
                                {"get_UserAgent", fn(&get_UserAgent)},
                                {"put_UserAgent", fn(&put_UserAgent)}});
#undef WV2_FLAG
    return t;
  }
  std::shared_ptr<View> view_;
};

class WebView final : public Com {
 public:
  // The ICoreWebView2 object; one is made per view, and the view owns a reference to it.
  explicit WebView(std::shared_ptr<View> view)
      : Com(interface_info(kWebView), vtable()), view_(std::move(view)) {}

 private:
  static View& view_of(void* self) { return *self_of<WebView>(self).view_; }
  static void* const* vtable() {
    static void* const* t = make_vtable(
        kWebView, {{"get_Settings", fn(&get_Settings)},
                   {"get_Source", fn(&get_Source)},
                   {"Navigate", fn(&Navigate)},
                   {"AddScriptToExecuteOnDocumentCreated", fn(&AddScript)},
                   {"PostWebMessageAsJson", fn(&PostWebMessageAsJson)},
                   {"add_WebMessageReceived", fn(&add_WebMessageReceived)},
                   {"remove_WebMessageReceived", fn(&remove_WebMessageReceived)},
                   {"OpenDevToolsWindow", fn(&OpenDevToolsWindow)},
                   {"add_WebResourceRequested", fn(&add_WebResourceRequested)},
                   {"remove_WebResourceRequested", fn(&remove_WebResourceRequested)},
                   {"AddWebResourceRequestedFilter", fn(&AddWebResourceRequestedFilter)}});
    return t;
  }
  // Each call returns a new reference to the same settings object.
  static HRESULT STDMETHODCALLTYPE get_Settings(void* self, void** out) {
    if (out == nullptr) return E_POINTER;
    View& view = view_of(self);
    if (view.closed) return kClosed;
    *out = view.settings_face->share();
    return S_OK;
  }
  // "about:blank" until the first top-level frame navigation reports a URL.
  static HRESULT STDMETHODCALLTYPE get_Source(void* self, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = co_string(to_wide(view_of(self).main_url));
    return S_OK;
  }
  // Accepts only text containing "://" or starting with "about:". "example.com" is refused;
  // "about:blank" passes. Returns S_OK before the page loads, and a failure is only recorded when
  // the reply comes.
  static HRESULT STDMETHODCALLTYPE Navigate(void* self, LPCWSTR uri) {
    View& view = view_of(self);
    if (view.closed) return kClosed;
    if (uri == nullptr || *uri == L'\0') return E_INVALIDARG;
    const std::string target = to_utf8(uri);
    if (target.find("://") == std::string::npos && target.rfind("about:", 0) != 0) {
      return E_INVALIDARG;
    }
    record({{"kind", "navigate"}, {"uri", target}, {"settings", view.settings_json()}});
    view.call("Page.navigate", {{"url", target}}, [target](const Json& r, const std::string& e) {
      if (!e.empty() || r.contains("errorText")) {
        record({{"kind", "navigation-failed"},
                {"uri", target},
                {"text", e.empty() ? r["errorText"].get<std::string>() : e}});
      }
    });
    return S_OK;
  }
  // The handler is optional. The HostRef copied into the reply callback keeps it alive until the
  // identifier arrives.
  static HRESULT STDMETHODCALLTYPE AddScript(void* self, LPCWSTR script, void* handler) {
    View& view = view_of(self);
    if (view.closed) return kClosed;
    if (script == nullptr) return E_INVALIDARG;
    const std::string source = to_utf8(script);
    HostRef done(handler);
    // The script's text is not recorded: a host's init script may hold a secret.
    view.call("Page.addScriptToEvaluateOnNewDocument", {{"source", source}},
              [done, bytes = source.size()](const Json& r, const std::string& e) {
                const std::string id = e.empty() ? r.value("identifier", std::string()) : "";
                record({{"kind", "script"}, {"bytes", bytes}, {"id", id}, {"error", e}});
                if (!done) return;
                const std::wstring wid = to_wide(id);
                // The handler gets S_OK with the script's identifier, or E_FAIL with null.
                done.call(kScriptHandler, "Invoke", e.empty() ? S_OK : E_FAIL,
                          e.empty() ? wid.c_str() : static_cast<LPCWSTR>(nullptr));
              });
    return S_OK;
  }
  // Refuses when web messages are off or the text is not one JSON value. The text is placed as the
  // argument of the page's delivery function and evaluated there.
  static HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(void* self, LPCWSTR json) {
    View& view = view_of(self);
    if (view.closed) return kClosed;
    if (json == nullptr) return E_INVALIDARG;
    if (!view.flags[kWebMessage]) return E_ACCESSDENIED;
    const std::string text = to_utf8(json);
    if (!Json::accept(text)) return E_INVALIDARG;
    record({{"kind", "message-out"}, {"bytes", text.size()}});
    view.call("Runtime.evaluate", {{"expression", "window." + deliver_name() + "(" + text + ")"}});
    return S_OK;
  }
  // The token written is the handler's id from the view's shared counter.
  static HRESULT STDMETHODCALLTYPE add_WebMessageReceived(void* self, void* handler, Token* token) {
    View& view = view_of(self);
    if (view.closed) return kClosed;
    if (handler == nullptr) return E_INVALIDARG;
    view.message_handlers.add(handler, token, view.next_token);
    return S_OK;
  }
  // An unknown token is ignored and still returns S_OK.
  static HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(void* self, Token token) {
    view_of(self).message_handlers.remove(token.value);
    return S_OK;
  }
  // Nothing opens; the call is recorded together with whether the setting allows developer tools.
  static HRESULT STDMETHODCALLTYPE OpenDevToolsWindow(void* self) {
    View& view = view_of(self);
    if (view.closed) return kClosed;
    // The developer tools open only where the settings let them.
    record({{"kind", "devtools"}, {"opened", view.flags[kDevTools]}});
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE add_WebResourceRequested(void* self, void* handler,
                                                            Token* token) {
    View& view = view_of(self);
    if (view.closed) return kClosed;
    if (handler == nullptr) return E_INVALIDARG;
    view.resource_handlers.add(handler, token, view.next_token);
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(void* self, Token token) {
    view_of(self).resource_handlers.remove(token.value);
    return S_OK;
  }
  // context must lie in 0..16, the range resource_type maps. A null or empty URI is recorded, then
  // ignored.
  static HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(void* self, LPCWSTR uri,
                                                                 int context) {
    View& view = view_of(self);
    if (view.closed) return kClosed;
    if (context < 0 || context > 16) return E_INVALIDARG;
    // A null filter, like an empty one, matches nothing.
    const std::string pattern = uri == nullptr ? std::string() : to_utf8(uri);
    record({{"kind", "filter"}, {"uri", pattern}, {"context", context}});
    if (pattern.empty()) return S_OK;
    view.filters.emplace_back(pattern, context);
    view.apply_fetch_patterns();
    return S_OK;
  }
  std::shared_ptr<View> view_;
};

class Controller final : public Com {
 public:
  explicit Controller(std::shared_ptr<View> view)
      : Com(interface_info(kController), vtable()), view_(std::move(view)) {}
  ~Controller() override {
    // Closing follows the last reference of the controller.
    view_->close();
  }

 private:
  static View& view_of(void* self) { return *self_of<Controller>(self).view_; }
  static void* const* vtable() {
    static void* const* t = make_vtable(
        kController, {{"get_IsVisible", fn(&get_IsVisible)},
                      {"put_IsVisible", fn(&put_IsVisible)},
                      {"get_Bounds", fn(&get_Bounds)},
                      {"put_Bounds", fn(&put_Bounds)},
                      {"MoveFocus", fn(&MoveFocus)},
                      {"get_ParentWindow", fn(&get_ParentWindow)},
                      {"NotifyParentWindowPositionChanged", fn(&NotifyParentWindowPositionChanged)},
                      {"Close", fn(&Close)},
                      {"get_CoreWebView2", fn(&get_CoreWebView2)}});
    return t;
  }
  static HRESULT STDMETHODCALLTYPE get_IsVisible(void* self, BOOL* out) {
    if (out == nullptr) return E_POINTER;
    *out = view_of(self).visible ? TRUE : FALSE;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE put_IsVisible(void* self, BOOL visible) {
    View& view = view_of(self);
    if (view.closed) return kClosed;
    view.visible = visible != FALSE;
    record({{"kind", "visible"}, {"value", view.visible}});
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_Bounds(void* self, RECT* out) {
    if (out == nullptr) return E_POINTER;
    *out = view_of(self).bounds;
    return S_OK;
  }
  // Stores and records any rectangle. Only one with positive width and height resizes the page.
  static HRESULT STDMETHODCALLTYPE put_Bounds(void* self, RECT bounds) {
    View& view = view_of(self);
    if (view.closed) return kClosed;
    view.bounds = bounds;
    const long width = bounds.right - bounds.left;
    const long height = bounds.bottom - bounds.top;
    record({{"kind", "bounds"},
            {"left", bounds.left},
            {"top", bounds.top},
            {"width", width},
            {"height", height}});
    // A minimised window has no area; the page keeps the size it had.
    if (width > 0 && height > 0) {
      view.call(
          "Emulation.setDeviceMetricsOverride",
          {{"width", width}, {"height", height}, {"deviceScaleFactor", 0}, {"mobile", false}});
    }
    return S_OK;
  }
  // Accepts reasons 0 through 2 and turns on focus emulation for the page.
  static HRESULT STDMETHODCALLTYPE MoveFocus(void* self, int reason) {
    View& view = view_of(self);
    if (view.closed) return kClosed;
    if (reason < 0 || reason > 2) return E_INVALIDARG;
    record({{"kind", "focus"}, {"reason", reason}});
    view.call("Emulation.setFocusEmulationEnabled", {{"enabled", true}});
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE get_ParentWindow(void* self, HWND* out) {
    if (out == nullptr) return E_POINTER;
    *out = view_of(self).parent;
    return S_OK;
  }
  static HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged(void* self) {
    return view_of(self).closed ? kClosed : S_OK;
  }
  // View::close returns at once on a closed view, so repeated Close calls do nothing more.
  static HRESULT STDMETHODCALLTYPE Close(void* self) {
    view_of(self).close();
    return S_OK;
  }
  // A new reference to the view's web view face, refused after close.
  static HRESULT STDMETHODCALLTYPE get_CoreWebView2(void* self, void** out) {
    if (out == nullptr) return E_POINTER;
    View& view = view_of(self);
    if (view.closed) return kClosed;
    *out = view.webview_face->share();
    return S_OK;
  }
  std::shared_ptr<View> view_;
};

class Environment final : public Com {
 public:
  // Keeps the browser alive for as long as the host holds the environment.
  explicit Environment(std::shared_ptr<Browser> browser)
      : Com(interface_info(kEnvironment), vtable()), browser_(std::move(browser)) {}

 private:
  static void* const* vtable() {
    static void* const* t =
        make_vtable(kEnvironment, {{"CreateCoreWebView2Controller", fn(&CreateController)},
                                   {"CreateWebResourceResponse", fn(&CreateResponse)}});
    return t;
  }
  static HRESULT STDMETHODCALLTYPE CreateController(void* self, HWND parent, void* handler);
  // Status must lie in 100..999, and a null reason or header text becomes empty. The make-response
  // mode fails once for an exact status match. The new object's single starting reference goes to
  // the caller.
  static HRESULT STDMETHODCALLTYPE CreateResponse(void* self, IStream* content, int status,
                                                  LPCWSTR reason, LPCWSTR headers, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (status < 100 || status > 999) return E_INVALIDARG;
    if (fail_once("make-response", std::to_string(status), true)) {
      record({{"kind", "failure-acted"}, {"what", "make-response"}, {"status", status}});
      return E_OUTOFMEMORY;
    }
    *out = (new Response(content, status, reason != nullptr ? to_utf8(reason) : "",
                         headers != nullptr ? to_utf8(headers) : ""))
               ->face();
    return S_OK;
  }
  std::shared_ptr<Browser> browser_;
};

// ---------------------------------------------------------------------------------------------

std::string read_all(IStream* stream) {
  // Reads 64 KiB at a time until a failure, S_FALSE or a zero-byte read; a null stream gives an
  // empty string.
  std::string out;
  if (stream == nullptr) return out;
  char buf[65536];
  for (;;) {
    ULONG n = 0;
    const HRESULT hr = stream->Read(buf, sizeof buf, &n);
    if (FAILED(hr)) break;
    out.append(buf, n);
    if (hr == S_FALSE || n == 0) break;
  }
  return out;
}

// "Name: value" lines, separated by CR LF or by LF alone.
Json header_entries(std::string_view text) {
  // For "A: 1\r\nB:\t2", the entries are A=1 and B=2. Only leading spaces and tabs of a value are
  // dropped. Empty lines, lines without a colon and lines starting with one are skipped.
  Json out = Json::array();
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos || colon == 0) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    out.push_back({{"name", std::string(line.substr(0, colon))}, {"value", std::string(value)}});
  }
  return out;
}

// Runs once. On a closed or vanished view, nothing is sent. With no response the request is failed
// as BlockedByClient; otherwise the whole stream is read and sent as a Base64 body with the
// status, headers and any reason phrase.
void Pending::finish() {
  if (finished) return;
  finished = true;
  auto v = view.lock();
  if (!v || v->closed) return;
  const double ms = now_ms() - paused_at;
  if (response == nullptr) {
    // What the real runtime would pass on to the network is failed here: a host's request that
    // nobody answered must show, not reach whatever listens on the origin's address.
    record({{"kind", "request"},
            {"uri", uri},
            {"method", method},
            {"outcome", "unanswered"},
            {"ms", ms}});
    v->call("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "BlockedByClient"}});
    return;
  }
  // The cast holds because put_Response stores only objects whose InterfaceInfo is the response
  // row.
  auto& r = static_cast<Response&>(*response);
  const std::string body = read_all(static_cast<IStream*>(r.content.get()));
  Json params = {{"requestId", request_id},
                 {"responseCode", r.status},
                 {"responseHeaders", header_entries(r.headers)},
                 {"body", base64_encode(body)}};
  if (!r.reason.empty()) params["responsePhrase"] = r.reason;
  record({{"kind", "request"},
          {"uri", uri},
          {"method", method},
          {"outcome", "fulfilled"},
          {"status", r.status},
          {"bytes", body.size()},
          {"ms", ms}});
  // The callback keeps its own copy of the URI, since the Pending may be gone when the reply
  // arrives.
  const std::string u = uri;
  v->call("Fetch.fulfillRequest", std::move(params), [u](const Json&, const std::string& e) {
    if (!e.empty()) record({{"kind", "error"}, {"text", "fulfilling " + u + ": " + e}});
  });
}

// Handles one Fetch.requestPaused event on the UI thread. It builds a Pending and a Request, calls
// the resource handlers synchronously, and finishes at once when no deferral is outstanding.
void View::on_request_paused(const Json& params) {
  const Json& req = params["request"];
  auto pending = std::make_shared<Pending>();
  pending->view = weak_from_this();
  pending->request_id = params.value("requestId", std::string());
  pending->uri = req.value("url", std::string());
  pending->method = req.value("method", std::string("GET"));
  pending->paused_at = now_ms();
  HeaderList headers;
  if (req.contains("headers") && req["headers"].is_object()) {
    for (const auto& [name, value] : req["headers"].items()) {
      // A header value that is not a string is stored as its JSON text.
      headers.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
    }
  }
  std::optional<std::string> body;
  // postDataEntries are decoded from Base64 and joined. Without them, postData is used as is, but
  // only when hasPostData is true.
  if (req.contains("postDataEntries")) {
    std::string bytes;
    for (const auto& entry : req["postDataEntries"]) {
      bytes += base64_decode(entry.value("bytes", std::string()));
    }
    body = std::move(bytes);
  } else if (req.value("hasPostData", false) && req.contains("postData")) {
    body = req["postData"].get<std::string>();
  }
  auto* request = new Request(pending->uri, pending->method, std::move(headers), std::move(body));
  request->fail_content = fail_once("read-request", pending->uri);
  // args takes over the request's starting reference.
  auto* args = new RequestedArgs(pending, request);
  // The handlers run in the order they were added; a copy, as a handler may remove itself.
  const auto handlers = resource_handlers.list;
  for (const auto& [id, handler] : handlers) {
    handler.call(kRequestedHandler, "Invoke", webview_face->face(), args->face());
  }
  args->release();
  // Set only after every handler has returned, so a deferral completed inside a handler cannot
  // finish the request early.
  pending->handlers_done = true;
  // With deferrals still open, the last Complete finishes the request instead.
  if (pending->deferrals == 0) pending->finish();
}

// Ignores calls of any other binding. The context's frame must be the top-level frame; only then
// is the web-message setting checked, and a disabled setting drops the message without a record.
void View::on_binding_called(const Json& params) {
  if (params.value("name", std::string()) != binding_name()) return;
  const int context = params.value("executionContextId", 0);
  const auto frame = context_frames.find(context);
  // Only the top-level document's messages reach the host, as with the real runtime.
  if (frame == context_frames.end() || frame->second != main_frame) {
    record({{"kind", "message-in-dropped"}, {"reason", "not the top-level document"}});
    return;
  }
  if (!flags[kWebMessage]) return;
  const std::string payload = params.value("payload", std::string());
  record({{"kind", "message-in"}, {"source", main_url}, {"bytes", payload.size()}});
  auto* args = new MessageArgs(main_url, payload);
  const auto handlers = message_handlers.list;
  // Each handler gets the web view face as sender and the same args; a handler removing itself
  // during the loop does not disturb it, since the loop walks a copy.
  for (const auto& [id, handler] : handlers) {
    handler.call(kMessageHandler, "Invoke", webview_face->face(), args->face());
  }
  args->release();
}

// Session events of one view: paused requests, binding calls, the map of default contexts to
// frames, the top-level frame's id and URL, and detachment.
void View::on_event(const std::string& method, const Json& params) {
  if (closed) return;
  if (method == "Fetch.requestPaused") {
    on_request_paused(params);
  } else if (method == "Runtime.bindingCalled") {
    on_binding_called(params);
  } else if (method == "Runtime.executionContextCreated") {
    const Json& c = params["context"];
    const Json aux = c.value("auxData", Json::object());
    // Only default contexts, one per frame, are recorded.
    if (aux.value("isDefault", false)) {
      context_frames[c.value("id", 0)] = aux.value("frameId", std::string());
    }
  } else if (method == "Runtime.executionContextDestroyed") {
    context_frames.erase(params.value("executionContextId", 0));
  } else if (method == "Runtime.executionContextsCleared") {
    context_frames.clear();
  } else if (method == "Page.frameNavigated") {
    const Json& f = params["frame"];
    // The top-level frame is the one without a parentId.
    if (!f.contains("parentId")) {
      main_frame = f.value("id", std::string());
      main_url = f.value("url", std::string());
    }
  } else if (method == "Inspector.detached" || method == "Target.detachedFromTarget") {
    // Marks the view closed, so its COM methods return kClosed and no more commands are sent for
    // it.
    closed = true;
  }
}

// Runs once: it records the close, drops the handlers, asks the browser to close the target
// without waiting, forgets the session, and releases the view's face references.
void View::close() {
  if (closed) return;
  closed = true;
  record({{"kind", "close"}, {"target", target_id}});
  // Closing releases every handler of the web view.
  resource_handlers.list.clear();
  message_handlers.list.clear();
  if (browser->devtools) browser->devtools->call("Target.closeTarget", {{"targetId", target_id}});
  browser->views.erase(session);
  // exchange clears each pointer before its release.
  if (webview_face != nullptr) std::exchange(webview_face, nullptr)->release();
  if (settings_face != nullptr) std::exchange(settings_face, nullptr)->release();
}

// Browser-level messages have no session; among them only Target.detachedFromTarget is used,
// routed by the sessionId in its params. Session messages go to their view while it lives.
void Browser::on_event(const std::string& method, const Json& params, const std::string& session) {
  if (session.empty()) {
    if (method == "Target.detachedFromTarget") {
      auto it = views.find(params.value("sessionId", std::string()));
      if (it != views.end()) {
        if (auto v = it->second.lock()) v->on_event(method, params);
      }
    }
    return;
  }
  auto it = views.find(session);
  if (it == views.end()) return;
  if (auto v = it->second.lock()) v->on_event(method, params);
}

// Returns S_OK at once and answers through the handler. The steps are Target.createTarget, then a
// flattened attach so the session's messages share this socket, then the page setup, and finally
// the controller handed to the handler.
HRESULT STDMETHODCALLTYPE Environment::CreateController(void* self, HWND parent, void* handler) {
  auto browser = self_of<Environment>(self).browser_;
  if (handler == nullptr) return E_POINTER;
  if (parent == nullptr || !::IsWindow(parent)) return E_INVALIDARG;
  HostRef done(handler);
  record({{"kind", "create-webview"}});
  // Posting the Invoke means the host's handler runs from the message loop, after CreateController
  // has returned, even for a failure found before any command is sent.
  auto fail = [browser, done](HRESULT hr, const std::string& why) {
    record(
        {{"kind", "webview-failed"}, {"hresult", static_cast<unsigned long>(hr)}, {"text", why}});
    browser->devtools->post(
        [done, hr] { done.call(kControllerHandler, "Invoke", hr, static_cast<void*>(nullptr)); });
  };
  // This mode is not one-time: each creation fails.
  if (fail_mode().is("webview")) {
    fail(HRESULT_FROM_WIN32(ERROR_INVALID_STATE), "asked for by TALVO_WV2_FAIL");
    return S_OK;
  }
  auto view = std::make_shared<View>();
  view->browser = browser;
  view->parent = parent;
  ::GetClientRect(parent, &view->bounds);
  browser->devtools->call(
      "Target.createTarget", {{"url", "about:blank"}}, {},
      [browser, view, done, fail](const Json& r, const std::string& e) {
        if (!e.empty()) return fail(E_FAIL, "Target.createTarget: " + e);
        view->target_id = r.value("targetId", std::string());
        browser->devtools->call(
            "Target.attachToTarget", {{"targetId", view->target_id}, {"flatten", true}}, {},
            [browser, view, done, fail](const Json& r2, const std::string& e2) {
              if (!e2.empty()) return fail(E_FAIL, "Target.attachToTarget: " + e2);
              // A parent destroyed during the asynchronous steps ends creation with E_ABORT.
              if (!::IsWindow(view->parent)) return fail(E_ABORT, "the parent window is gone");
              view->session = r2.value("sessionId", std::string());
              // Registered before the commands below, so this session's events already reach the
              // view.
              browser->views[view->session] = view;
              // Each face starts with one reference, which the view owns and releases in close.
              view->webview_face = new WebView(view);
              view->settings_face = new Settings(view);
              // The web message channel comes first, so that every script the host adds
              // finds window.chrome.webview in place.
              view->call("Runtime.addBinding", {{"name", binding_name()}});
              view->call("Page.addScriptToEvaluateOnNewDocument",
                         {{"source", web_message_script()}});
              // Enabled after the binding and script are in place, so frame and context events
              // start flowing for the new page.
              view->call("Page.enable", Json::object());
              view->call("Runtime.enable", Json::object());
              const long width = view->bounds.right - view->bounds.left;
              const long height = view->bounds.bottom - view->bounds.top;
              if (width > 0 && height > 0) {
                view->call("Emulation.setDeviceMetricsOverride", {{"width", width},
                                                                  {"height", height},
                                                                  {"deviceScaleFactor", 0},
                                                                  {"mobile", false}});
              }
              // Commands of one session are carried out in order, so this reply comes after the
              // setup above. The controller is handed out then, whatever the reply says.
              view->call("Runtime.runIfWaitingForDebugger", Json::object(),
                         [view, done](const Json&, const std::string&) {
                           auto* controller = new Controller(view);
                           record({{"kind", "webview"}, {"target", view->target_id}});
                           done.call(kControllerHandler, "Invoke", S_OK, controller->face());
                           controller->release();
                         });
            });
      });
  return S_OK;
}

}  // namespace
}  // namespace wv2_stand_in

using namespace wv2_stand_in;

// Records its arguments, checks the handler and the apartment, then starts connecting; the
// environment or the failure reaches the handler later from the message loop.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool check_running_instance, int runtime_type,
                                                PCWSTR user_data_folder, IUnknown* options,
                                                void* handler) {
  record({{"kind", "entry"},
          {"checkRunningInstance", check_running_instance},
          {"runtimeType", runtime_type},
          {"userDataFolder", user_data_folder != nullptr ? to_utf8(user_data_folder) : ""},
          {"options", options != nullptr}});
  if (handler == nullptr) return E_POINTER;
  // Like the real runtime, the host's thread must be a single-threaded COM apartment.
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  // Fails when COM is not initialised on the calling thread.
  if (FAILED(::CoGetApartmentType(&type, &qualifier))) return CO_E_NOTINITIALIZED;
  if (type != APTTYPE_STA && type != APTTYPE_MAINSTA) return RPC_E_CHANGED_MODE;
  // This mode fails the call itself, before any connection is made.
  if (fail_mode().is("environment-call")) {
    record({{"kind", "environment-failed"}, {"text", "asked for by TALVO_WV2_FAIL"}});
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }

  HostRef done(handler);
  // The connection to the browser lasts as long as the process, as the real runtime's browser
  // process outlives the objects of its environment.
  static auto* browsers = new std::vector<std::shared_ptr<Browser>>();
  // Each call adds a new Browser with its own DevTools connection, kept by this static list.
  auto browser = browsers->emplace_back(std::make_shared<Browser>());
  const std::string address = env_text(L"TALVO_WV2_DEVTOOLS");
  // Read now. Under this mode the connection is still made, and the failure is reported once it
  // opens.
  const bool asked_to_fail = fail_mode().is("environment");
  auto opened = [weak = std::weak_ptr<Browser>(browser), done,
                 asked_to_fail](const std::string& error) {
    auto browser = weak.lock();
    if (!browser) return;
    HRESULT hr = S_OK;
    std::string why = error;
    // The requested failure takes precedence over a real connection error.
    if (asked_to_fail) {
      hr = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      why = "asked for by TALVO_WV2_FAIL";
    } else if (!error.empty()) {
      hr = HRESULT_FROM_WIN32(ERROR_CONNECTION_REFUSED);
    }
    if (FAILED(hr)) {
      record({{"kind", "environment-failed"}, {"text", why}});
      done.call(kEnvironmentHandler, "Invoke", hr, static_cast<void*>(nullptr));
      return;
    }
    // The user agent is fetched before the environment exists, so get_UserAgent has it. A failed
    // reply leaves it empty.
    browser->devtools->call("Browser.getVersion", Json::object(), {},
                            [browser, done](const Json& r, const std::string&) {
                              browser->user_agent = r.value("userAgent", std::string());
                              auto* env = new Environment(browser);
                              record({{"kind", "environment"}});
                              done.call(kEnvironmentHandler, "Invoke", S_OK, env->face());
                              env->release();
                            });
  };
  // Built on the calling thread, so its message-only window belongs to that thread and the
  // callbacks run from the host's message loop.
  browser->devtools = std::make_unique<DevTools>(
      address,
      [weak = std::weak_ptr<Browser>(browser)](const std::string& method, const Json& params,
                                               const std::string& session) {
        if (auto b = weak.lock()) b->on_event(method, params, session);
      },
      std::move(opened));
  return S_OK;
}

// S_FALSE tells COM the DLL cannot be unloaded, which keeps the process-lifetime vtables and the
// browsers' threads in place.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE DllCanUnloadNow() { return S_FALSE; }

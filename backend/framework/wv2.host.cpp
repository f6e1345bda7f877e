// The WebView2 host: the runtime loader, one web view per window, the application origin
// answered from inside the process, and the command bridge.

#include "weft/wv2.host.hpp"

#include <windows.h>
// windows.h first.
#include <shlwapi.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "host_core.hpp"
#include "http1.hpp"
#include "weft/app.hpp"
#include "win32.builtin_services.hpp"
#include "win32.event_loop.hpp"
#include "win32.window.hpp"
#include "win32.window_access.hpp"
#include "win32/path.hpp"
#include "win32/utf.hpp"
#include "win32/win32.error.hpp"
#include "win32/win32.file.hpp"
#include "win32/win32.handle.hpp"
#include "win32/win32.registry.hpp"
#include "workers.hpp"
#include "wv2.com.hpp"

namespace weft {
namespace {

// The installed (Evergreen) runtime's channels in the order the WebView2 loader tries them:
// stable, beta, dev, canary and the internal build, each by its product code in the EdgeUpdate
// keys.
constexpr const wchar_t* kRuntimeChannels[] = {
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
    L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}",
    L"{BE59E8FD-089A-411B-A3B0-051D9E417818}"};
// The oldest runtime the loader accepts.
constexpr unsigned kMinimumRuntimeVersion[4] = {86, 0, 616, 0};
// The host name of the application origin. It never changes: the page's local storage
// belongs to the origin.
constexpr std::string_view kAppHost = "weft.localhost";

using CreateEnvironmentFn = HRESULT(STDMETHODCALLTYPE*)(bool check_running_instance,
                                                        int runtime_type, PCWSTR user_data_folder,
                                                        IUnknown* options,
                                                        wv2::EnvironmentCreatedHandler* handler);

// A REG_SZ value, read in the registry's 32-bit view (where the runtime's installer writes).
std::optional<std::wstring> read_string(HKEY root, const std::wstring& key, const wchar_t* name) {
  // Any failure to open the key or read the value gives none, so the caller simply moves on to the
  // next candidate.
  win32::UniqueHkey k;
  if (win32::open_registry_key(root, key, KEY_QUERY_VALUE | KEY_WOW64_32KEY, k) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring value;
  if (win32::query_registry_string(k.get(), name, value) != ERROR_SUCCESS) return std::nullopt;
  return value;
}

// Four numbers joined by dots, as in "131.0.2903.70".
std::optional<std::array<unsigned, 4>> parse_runtime_version(std::wstring_view text) {
  // Exactly four dot-separated numbers, each below 1000000, are accepted: "131.0.2903.70" gives
  // {131, 0, 2903, 70}, "131.0.2903" fails for the missing fourth part and "1.2.3.4.5" fails on
  // the text left over.
  std::array<unsigned, 4> v{};
  for (std::size_t i = 0; i < 4; ++i) {
    std::size_t digits = 0;
    unsigned long long n = 0;
    // The n < 1000000 bound stops the loop once a part grows too large, so the check below rejects
    // it before the value can overflow.
    while (digits < text.size() && text[digits] >= L'0' && text[digits] <= L'9' && n < 1000000) {
      n = n * 10 + static_cast<unsigned>(text[digits] - L'0');
      ++digits;
    }
    // An empty part, as in "131..2903.70", or a part starting with a non-digit gives none.
    if (digits == 0 || n >= 1000000) return std::nullopt;
    v[i] = static_cast<unsigned>(n);
    text.remove_prefix(digits);
    // Only the first three parts must be followed by a dot; anything after the fourth fails the
    // final check.
    if (i < 3) {
      if (text.empty() || text.front() != L'.') return std::nullopt;
      text.remove_prefix(1);
    }
  }
  if (!text.empty()) return std::nullopt;
  return v;
}

// The answers to requests the host cannot serve.
constexpr std::string_view kUnreadableRequestText = "The request could not be read.";
constexpr std::string_view kNoAnswerText = "The application could not answer this request.";

// A plain UTF-8 text answer with the given status, used for the host's own 400 and 500 answers.
OriginResponse plain_answer(int status, std::string_view text) {
  return OriginResponse{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::string(text)};
}

std::string co_text(HRESULT hr) { return win32::hresult_text(hr); }

std::string text_of(const win32::UniqueCoTaskMemString& s) {
  // A null string from the runtime reads as empty text.
  return s ? win32::to_utf8(s.get()) : std::string();
}

// The path (with query and fragment) of an absolute URL.
std::string target_of(std::string_view uri) {
  const auto scheme = uri.find("://");
  if (scheme == std::string_view::npos) return std::string(uri);
  const auto path = uri.find_first_of("/?#", scheme + 3);
  if (path == std::string_view::npos) return "/";
  std::string out(uri.substr(path));
  if (out.front() != '/') out.insert(out.begin(), '/');
  return out;
}

// The whole of a stream; none when reading it fails.
std::optional<std::string> read_stream(IStream* stream) {
  std::string out;
  // A null stream means a request without content and gives an empty body, unlike a read failure,
  // which gives none.
  if (stream == nullptr) return out;
  char buf[16384];
  for (;;) {
    ULONG n = 0;
    const HRESULT hr = stream->Read(buf, sizeof buf, &n);
    if (FAILED(hr)) return std::nullopt;
    out.append(buf, n);
    // Either S_FALSE or a read of zero bytes marks the end of the stream.
    if (hr == S_FALSE || n == 0) return out;
  }
}

// Lets through only the web view settings this host implements; each one set away from what the
// host supports stops startup with an error naming the setting, and only application URLs are
// allowed.
Result<void> check_webview_config(const WindowConfig& c) {
  auto unsupported = [](const char* s) {
    return Error{std::string("the web view setting \"") + s +
                 "\" is not supported by this framework on Windows"};
  };
  // Drag and drop is the one setting that must stay on; turning it off is what is rejected.
  if (!c.drag_drop_enabled) return unsupported("dragDropEnabled");
  if (c.incognito) return unsupported("incognito");
  if (c.proxy_url) return unsupported("proxyUrl");
  if (c.additional_browser_args) return unsupported("additionalBrowserArgs");
  if (c.browser_extensions_enabled) return unsupported("browserExtensionsEnabled");
  if (c.background_color) return unsupported("backgroundColor");
  if (c.use_https_scheme) return unsupported("useHttpsScheme");
  if (c.url.kind != WindowUrl::Kind::app) return unsupported("url");
  return {};
}

// Everything one configured window owns; kept behind unique_ptr in windows_ so its address stays
// fixed as the vector grows, because callbacks capture a raw pointer to it.
struct HostedWindow {
  WindowConfig config;
  std::unique_ptr<win32ui::Window> window;
  // The controller and web view stay empty until the runtime's asynchronous creation completes and
  // are reset when the window is destroyed, so every callback checks them before use.
  win32::ComPtr<wv2::Controller> controller;
  win32::ComPtr<wv2::WebView> webview;
  // What the built-in commands see of the window and its web view.
  std::unique_ptr<win32ui::NativeWindowAccess> window_access;
  std::unique_ptr<FillingWebview> webview_access;
};

// An event for a web view, as its init script takes it from the message channel.
std::wstring event_message(const std::string& json) {
  // For example the JSON {"a":1} becomes {"__weft":"event","message":{"a":1}}.
  return win32::to_wide(R"({"__weft":"event","message":)" + json + "}");
}

// Drives one run: opens the event loop, builds the HostCore, creates the windows, then the shared
// WebView2 environment, then one controller per window, and feeds origin requests and web messages
// to the core. The core reaches back through the HostPlatform overrides for events, main-thread
// tasks and worker tasks.
class Host final : public HostPlatform {
 public:
  Host(App& app, const AssetProvider& assets, CreateEnvironmentFn create_environment,
       std::optional<Url> dev_url)
      : app_(app),
        assets_(assets),
        create_environment_(create_environment),
        dev_url_(std::move(dev_url)) {}

  Result<int> run() {
    // The loop is opened first because the windows made in on_ready are created on it.
    if (auto ok = loop_.open(); !ok) return Error{ok.error()};
    HostCore::Options options;
    options.origin =
        dev_url_ ? origin_of_url(dev_url_->to_string()) : "http://" + std::string(kAppHost);
    auto core = HostCore::make(app_, assets_, windows_builtin_services(app_.handle()), *this,
                               std::move(options));
    if (!core) return Error{core.error()};
    core_ = std::move(core).value();
    // Kept as a member because each window's set_up registers the same script.
    script_ = win32::to_wide(core_->init_script());

    // The runtime keeps its profile data in this folder; without one the run stops before any
    // window exists.
    auto data_dir = app_.handle().path().app_local_data_dir();
    if (!data_dir) return Error{"the web view's data folder is unknown: " + data_dir.error()};
    user_data_ = std::move(data_dir).value();

    // on_ready runs once the loop is running; run blocks here until the loop quits through fail,
    // through loop_.quit(0) when no window is made, or otherwise.
    const int code = loop_.run([this] { on_ready(); });
    // Callbacks are cleared before each window is released so its destruction cannot reach back
    // into the core through on_destroyed; the controller is closed after.
    for (auto& w : windows_) {
      w->window->on_destroyed = nullptr;
      w->window->on_resized = nullptr;
      w->window->on_moved = nullptr;
      w->window.reset();
      if (w->controller) w->controller->Close();
    }
    // A recorded failure wins over the loop's exit code.
    if (failure_) return Error{*failure_};
    return code;
  }

 private:
  // A window or web view that cannot be made ends the application; run() gives the reason.
  void fail(const std::string& text) {
    // Only the first reason is kept; every call still asks the loop to quit with code 1.
    if (!failure_) failure_ = text;
    loop_.quit(1);
  }

  void on_ready() {
    // Windows that name no icon of their own show the application's default one.
    if (const auto& image = app_.handle().context().default_window_icon) {
      // A default icon that cannot be made stops startup before any window is created.
      auto made = win32ui::icon_from_rgba(image->rgba, static_cast<int>(image->width),
                                          static_cast<int>(image->height));
      if (!made) return fail(made.error());
      icon_ = std::move(made).value();
    }
    for (const auto& config : app_.handle().config().windows) {
      // Windows with create off are skipped here, though run_webview2 still checked their
      // settings.
      if (!config.create) continue;
      auto hosted = std::make_unique<HostedWindow>();
      hosted->config = config;
      auto window = win32ui::Window::create(config, loop_, icon_.get());
      // Windows already made stay in windows_ and are torn down by run.
      if (!window) return fail(window.error());
      hosted->window = std::move(window).value();
      HostedWindow* raw = hosted.get();
      raw->window_access = std::make_unique<win32ui::NativeWindowAccess>(*raw->window);
      raw->webview_access = std::make_unique<FillingWebview>(
          config.label, *raw->window_access, [raw]() -> Result<void> {
            if (!raw->webview) return Error{"the web view is not ready"};
            const HRESULT hr = raw->webview->OpenDevToolsWindow();
            if (FAILED(hr)) return Error{"the developer tools could not be opened: " + co_text(hr)};
            return {};
          });
      // Registered with the core before the web view exists, so commands can name the window while
      // it loads.
      core_->add_window(*raw->window_access);
      core_->add_webview(*raw->webview_access);
      // Keeps the web view filling the client area; resizes before the controller exists are
      // ignored, and set_up applies the current size itself.
      raw->window->on_resized = [raw](const RECT& client) {
        if (raw->controller) raw->controller->put_Bounds(client);
      };
      raw->window->on_moved = [raw] {
        if (raw->controller) raw->controller->NotifyParentWindowPositionChanged();
      };
      // On close the core forgets the window and its web view, and the controller is closed and
      // released, leaving both pointers empty for later callbacks.
      raw->window->on_destroyed = [this, raw] {
        core_->remove_webview(*raw->webview_access);
        core_->remove_window(*raw->window_access);
        if (raw->controller) raw->controller->Close();
        raw->controller.reset();
        raw->webview.reset();
      };
      windows_.push_back(std::move(hosted));
    }
    // With no window to show there is nothing to wait for, so the loop ends with code 0.
    if (windows_.empty()) return loop_.quit(0);

    // The environment is made asynchronously, and its handler requests a controller for every
    // window at once.
    auto on_environment = wv2::make_callback<wv2::EnvironmentCreatedHandler>(
        std::function<HRESULT(HRESULT, wv2::Environment*)>(
            [this](HRESULT hr, wv2::Environment* env) -> HRESULT {
              if (FAILED(hr) || env == nullptr) {
                fail("The WebView2 environment could not be created: " + co_text(hr));
                return S_OK;
              }
              // Kept for attach and for building resource responses; set_bare_response refuses to
              // answer without it.
              environment_ = win32::ComPtr<wv2::Environment>::borrow(env);
              for (auto& w : windows_) attach(*w);
              return S_OK;
            }));
    const HRESULT hr =
        create_environment_(true, 0, user_data_.c_str(), nullptr, on_environment.get());
    // A failure returned here and a failed result in the handler end the run alike.
    if (FAILED(hr)) fail("The WebView2 environment could not be created: " + co_text(hr));
  }

  void attach(HostedWindow& w) {
    // A window closed before the environment arrived gets no web view.
    if (w.window->hwnd() == nullptr) return;
    HostedWindow* raw = &w;
    auto on_controller = wv2::make_callback<wv2::ControllerCreatedHandler>(
        std::function<HRESULT(HRESULT, wv2::Controller*)>(
            [this, raw](HRESULT hr, wv2::Controller* controller) -> HRESULT {
              if (FAILED(hr) || controller == nullptr) {
                fail("The web view of window \"" + raw->config.label +
                     "\" could not be created: " + co_text(hr));
                return S_OK;
              }
              // The window may have closed while the controller was being made; the new controller
              // is then closed and not kept.
              if (raw->window->hwnd() == nullptr) {
                controller->Close();  // the window went away meanwhile
                return S_OK;
              }
              raw->controller = win32::ComPtr<wv2::Controller>::borrow(controller);
              // A failing set_up ends the whole application through fail, not only this window.
              if (auto ok = set_up(*raw); !ok) fail(ok.error());
              return S_OK;
            }));
    const HRESULT hr =
        environment_->CreateCoreWebView2Controller(w.window->hwnd(), on_controller.get());
    if (FAILED(hr)) {
      fail("The web view of window \"" + w.config.label +
           "\" could not be created: " + co_text(hr));
    }
  }

  Result<void> set_up(HostedWindow& w) {
    // Order matters: bounds and visibility first, then settings, the request filter and handlers,
    // and navigation last of all.
    HRESULT hr = w.controller->get_CoreWebView2(w.webview.put());
    if (FAILED(hr)) return Error{"the web view could not be reached: " + co_text(hr)};
    RECT client{};
    ::GetClientRect(w.window->hwnd(), &client);
    w.controller->put_Bounds(client);
    w.controller->put_IsVisible(TRUE);

    win32::ComPtr<wv2::Settings> settings;
    // If the settings object cannot be had the runtime's defaults stay; Settings2 and Settings4
    // are optional interfaces, and without them the user agent or autofill setting is simply
    // skipped.
    if (SUCCEEDED(w.webview->get_Settings(settings.put()))) {
      settings->put_IsScriptEnabled(w.config.javascript_disabled ? FALSE : TRUE);
      settings->put_IsWebMessageEnabled(TRUE);
      settings->put_IsZoomControlEnabled(w.config.zoom_hotkeys_enabled ? TRUE : FALSE);
      // The developer tools setting is applied only when configured; otherwise the runtime's
      // default stays.
      if (w.config.devtools) settings->put_AreDevToolsEnabled(*w.config.devtools ? TRUE : FALSE);
      if (w.config.user_agent) {
        win32::ComPtr<wv2::Settings2> s2;
        if (SUCCEEDED(settings->QueryInterface(wv2::Settings2::iid, s2.put_void()))) {
          s2->put_UserAgent(win32::to_wide(*w.config.user_agent).c_str());
        }
      }
      win32::ComPtr<wv2::Settings4> s4;
      if (SUCCEEDED(settings->QueryInterface(wv2::Settings4::iid, s4.put_void()))) {
        s4->put_IsGeneralAutofillEnabled(w.config.general_autofill ? TRUE : FALSE);
      }
    }

    // A development server answers its own pages; only the bridge is ours then.
    const std::wstring filter =
        win32::to_wide(core_->origin() + (dev_url_ ? std::string(kInvokePathPrefix) + "*" : "/*"));
    hr = w.webview->AddWebResourceRequestedFilter(filter.c_str(), wv2::kResourceContextAll);
    if (FAILED(hr)) return Error{"the application origin could not be served: " + co_text(hr)};

    // Copied by value so the handlers do not depend on the HostedWindow staying alive.
    const std::string label = w.config.label;
    auto on_request = wv2::make_callback<wv2::WebResourceRequestedHandler>(
        std::function<HRESULT(wv2::WebView*, wv2::WebResourceRequestedArgs*)>(
            [this, label](wv2::WebView*, wv2::WebResourceRequestedArgs* args) -> HRESULT {
              return on_resource_requested(label, args);
            }));
    // The tokens are not kept, so both handlers stay registered for the web view's life; one
    // variable serves both registrations.
    wv2::EventToken token{};
    hr = w.webview->add_WebResourceRequested(on_request.get(), &token);
    if (FAILED(hr)) return Error{"the application origin could not be served: " + co_text(hr)};

    wv2::WebView* webview = w.webview.get();
    auto on_message = wv2::make_callback<wv2::WebMessageReceivedHandler>(
        std::function<HRESULT(wv2::WebView*, wv2::WebMessageReceivedArgs*)>(
            [this, label, webview](wv2::WebView*, wv2::WebMessageReceivedArgs* args) -> HRESULT {
              on_web_message(label, webview, args);
              return S_OK;
            }));
    hr = w.webview->add_WebMessageReceived(on_message.get(), &token);
    if (FAILED(hr)) return Error{"the command bridge could not be set up: " + co_text(hr)};

    // The page is loaded only once every document is sure to get the invoke function.
    auto page = win32::to_wide(dev_url_ ? dev_url_->to_string()
                                        : core_->origin() + "/" + w.config.url.app_path);
    auto on_script = wv2::make_callback<wv2::ScriptAddedHandler>(
        std::function<HRESULT(HRESULT, LPCWSTR)>([this, webview, page](HRESULT hr, LPCWSTR) {
          if (FAILED(hr)) {
            fail("The command bridge could not be set up: " + co_text(hr));
            return S_OK;
          }
          webview->Navigate(page.c_str());
          return S_OK;
        }));
    hr = w.webview->AddScriptToExecuteOnDocumentCreated(script_.c_str(), on_script.get());
    if (FAILED(hr)) return Error{"the command bridge could not be set up: " + co_text(hr)};
    // Focus moves into the web view only when the config asks for it.
    if (w.config.focus) w.controller->MoveFocus(wv2::kMoveFocusProgrammatic);
    return {};
  }

  // Every request of the application origin is answered here, with an error status when it
  // cannot be read or its answer cannot be set: the runtime passes a request left without a
  // response on to the network, where whatever listens on the origin's address would get it,
  // and with a bridge call the invoke key.
  HRESULT on_resource_requested(const std::string& label, wv2::WebResourceRequestedArgs* args) {
    // An unreadable request is answered at once with 400.
    auto request = read_request(args);
    if (!request) {
      respond(args, plain_answer(400, kUnreadableRequestText));
      return S_OK;
    }
    // Window and web view share the label, since each window holds exactly one web view.
    request->window_label = label;
    request->webview_label = label;
    win32::ComPtr<wv2::Deferral> deferral;
    // The deferral lets the core answer later while the runtime waits for the response.
    if (FAILED(args->GetDeferral(deferral.put())) || !deferral) {
      // Without a deferral the answer must be set before this handler returns.
      respond(args, plain_answer(500, kNoAnswerText));
      return S_OK;
    }
    // The arguments and deferral are captured so both stay alive until the core answers; Complete
    // is called only after the response is set.
    auto held_args = win32::ComPtr<wv2::WebResourceRequestedArgs>::borrow(args);
    core_->handle(std::move(*request), [this, held_args, deferral](OriginResponse response) {
      respond(held_args.get(), response);
      deferral->Complete();
    });
    return S_OK;
  }

  // The request's URI, method, headers and body; none when any of them cannot be read.
  static std::optional<OriginRequest> read_request(wv2::WebResourceRequestedArgs* args) {
    win32::ComPtr<wv2::WebResourceRequest> request;
    // Any failing getter drops the whole request, which the caller answers with 400.
    if (FAILED(args->get_Request(request.put())) || !request) return std::nullopt;
    OriginRequest req;
    win32::UniqueCoTaskMemString uri;
    if (FAILED(request->get_Uri(uri.put()))) return std::nullopt;
    req.target = target_of(text_of(uri));
    win32::UniqueCoTaskMemString method;
    if (FAILED(request->get_Method(method.put()))) return std::nullopt;
    req.method = text_of(method);
    win32::ComPtr<wv2::HttpRequestHeaders> headers;
    if (FAILED(request->get_Headers(headers.put())) || !headers) return std::nullopt;
    win32::ComPtr<wv2::HeaderIterator> it;
    if (FAILED(headers->GetIterator(it.put())) || !it) return std::nullopt;
    // Walks while HasCurrentHeader is true, stopping also when MoveNext reports no further header;
    // repeated names stay separate entries.
    for (;;) {
      BOOL has = FALSE;
      if (FAILED(it->get_HasCurrentHeader(&has))) return std::nullopt;
      if (!has) break;
      win32::UniqueCoTaskMemString name, value;
      if (FAILED(it->GetCurrentHeader(name.put(), value.put()))) return std::nullopt;
      req.headers.emplace_back(text_of(name), text_of(value));
      BOOL next = FALSE;
      if (FAILED(it->MoveNext(&next))) return std::nullopt;
      if (!next) break;
    }
    win32::ComPtr<IStream> content;
    if (FAILED(request->get_Content(content.put()))) return std::nullopt;
    // A request without content yields a null stream, which read_stream turns into an empty body.
    auto body = read_stream(content.get());
    if (!body) return std::nullopt;
    req.body = std::move(*body);
    return req;
  }

  // Sets the answer; when it cannot be made or set, an error status without a body instead.
  void respond(wv2::WebResourceRequestedArgs* args, const OriginResponse& response) {
    // Three tries: the real answer, then a plain 500 with text, then a bare 500 with no headers or
    // body; if even that fails, the request is left without a response.
    if (set_response(args, response)) return;
    if (set_response(args, plain_answer(500, kNoAnswerText))) return;
    set_bare_response(args, 500, {}, nullptr);
  }

  // Makes the answer's body stream and sets the answer; whether both worked.
  bool set_response(wv2::WebResourceRequestedArgs* args, const OriginResponse& response) {
    std::string headers;
    for (const auto& [name, value] : response.headers) {
      // Each header becomes one line, e.g. "Content-Type: text/plain; charset=utf-8\r\n".
      headers += name + ": " + value + "\r\n";
    }
    win32::ComPtr<IStream> body;
    *body.put() = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                                      static_cast<UINT>(response.body.size()));
    // SHCreateMemStream copies the body into the stream, and a null stream, meaning it could not
    // be made, counts as failure.
    return body && set_bare_response(args, response.status, headers, body.get());
  }

  bool set_bare_response(wv2::WebResourceRequestedArgs* args, int status,
                         const std::string& headers, IStream* body) {
    // Without an environment no response object can be made, so every tier of respond fails.
    if (!environment_) return false;
    win32::ComPtr<wv2::WebResourceResponse> out;
    // The reason phrase comes from http_reason for the given status.
    const std::wstring reason = win32::to_wide(http_reason(status));
    return SUCCEEDED(environment_->CreateWebResourceResponse(
               body, status, reason.c_str(), win32::to_wide(headers).c_str(), out.put())) &&
           out && SUCCEEDED(args->put_Response(out.get()));
  }

  void on_web_message(const std::string& label, wv2::WebView* webview,
                      wv2::WebMessageReceivedArgs* args) {
    // A message whose source or JSON cannot be read is dropped without a reply.
    win32::UniqueCoTaskMemString source, json;
    if (FAILED(args->get_Source(source.put())) || FAILED(args->get_WebMessageAsJson(json.put()))) {
      return;
    }
    // The reply callback holds its own reference to the web view so it can post after this handler
    // has returned.
    auto held = win32::ComPtr<wv2::WebView>::borrow(webview);
    core_->handle_web_message(text_of(json), text_of(source), label,
                              [held](const std::string& reply) {
                                held->PostWebMessageAsJson(win32::to_wide(reply).c_str());
                              });
  }

  // The platform's part of the core.
  void deliver_event(const std::string& label, const std::string& json) override {
    // Every window with the label and a live web view gets the event; windows still loading or
    // already closed miss it.
    for (auto& w : windows_) {
      if (w->config.label == label && w->webview) {
        w->webview->PostWebMessageAsJson(event_message(json).c_str());
      }
    }
  }
  void post_to_main(Task task) override { loop_.post(std::move(task)); }
  void run_on_worker(Task task) override { workers_.run(std::move(task)); }

  App& app_;
  const AssetProvider& assets_;
  // The environment entry point that run_webview2 found in the runtime library.
  CreateEnvironmentFn create_environment_;
  std::optional<Url> dev_url_;
  win32ui::EventLoop loop_;
  std::unique_ptr<HostCore> core_;
  std::wstring script_;
  std::wstring user_data_;
  win32::UniqueIcon icon_;
  // Empty until the environment handler runs.
  win32::ComPtr<wv2::Environment> environment_;
  std::vector<std::unique_ptr<HostedWindow>> windows_;
  // The first failure reason, set by fail and read by run once the loop ends.
  std::optional<std::string> failure_;
  // Last, so that it stops before anything its tasks use goes away.
  WorkerPool workers_;
};

}  // namespace

// Returns the first channel and root with a readable folder value, a version at least the minimum
// and an existing library file; otherwise none.
std::optional<WebView2Runtime> find_webview2_runtime() {
  // The loader's search: for each channel, the per-user install before the per-machine one. The
  // ClientState key's "EBWebView" value is the runtime's version folder, named after its
  // version; the library the loader calls sits under it.
  for (const wchar_t* channel : kRuntimeChannels) {
    const std::wstring key =
        std::wstring(L"Software\\Microsoft\\EdgeUpdate\\ClientState\\") + channel;
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      auto folder = read_string(root, key, L"EBWebView");
      if (!folder) continue;
      while (!folder->empty() && folder->back() == L'\\') folder->pop_back();
      // Trailing backslashes were removed so file_name yields the last folder:
      // "...\131.0.2903.70\" gives "131.0.2903.70".
      const std::wstring version(win32::file_name(*folder));
      const auto parsed = parse_runtime_version(version);
      if (!parsed || std::lexicographical_compare(parsed->begin(), parsed->end(),
                                                  std::begin(kMinimumRuntimeVersion),
                                                  std::end(kMinimumRuntimeVersion))) {
        continue;
      }
      std::wstring dll =
          win32::join_path(*folder, {L"EBWebView", L"x64", L"EmbeddedBrowserWebView.dll"});
      // A missing library file moves the search on to the next candidate.
      if (win32::is_regular_file(dll)) return WebView2Runtime{version, std::move(dll)};
    }
  }
  return std::nullopt;
}

std::string webview2_missing_text(std::string_view product_name) {
  // The product name appears twice, opening the text and in the closing advice to start it again.
  return std::string(product_name) +
         " needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer. "
         "Install the Evergreen WebView2 Runtime (the \"Evergreen Bootstrapper\" or \"Evergreen "
         "Standalone Installer\" from https://developer.microsoft.com/microsoft-edge/webview2/) "
         "and start " +
         std::string(product_name) + " again.";
}

Result<int> run_webview2(App& app, const AssetProvider& assets, WebView2Options options) {
  const AppConfig& config = app.handle().config();
  // Every configured window is checked, including those with create off, before the runtime is
  // looked for, so a config error is reported even where the runtime is missing.
  for (const auto& w : config.windows) {
    if (auto ok = win32ui::check_window_config(w); !ok) return Error{ok.error()};
    if (auto ok = check_webview_config(w); !ok) return Error{ok.error()};
  }
  const auto runtime = find_webview2_runtime();
  if (!runtime) return Error{webview2_missing_text(config.product_name)};
  // With a full path, LOAD_WITH_ALTERED_SEARCH_PATH makes the library's own dependencies be looked
  // for in its folder.
  HMODULE dll = ::LoadLibraryExW(runtime->dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (dll == nullptr) {
    return Error{"the WebView2 runtime " + win32::to_utf8(runtime->version) +
                 " could not be loaded: " + win32::last_error_text()};
  }
  // The cast through void* turns the FARPROC into the environment function's type.
  auto create = reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(
      ::GetProcAddress(dll, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (create == nullptr) {
    return Error{"the WebView2 runtime " + win32::to_utf8(runtime->version) +
                 " offers no way to create a web view: " + win32::last_error_text()};
  }
  // COM is started single-threaded on the calling thread, which then runs the host's event loop.
  const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return Error{"COM could not be started: " + win32::hresult_text(hr)};
  std::optional<Url> dev_url;
  // A development build needs the build config's dev URL; otherwise the host serves the in-process
  // origin.
  if (options.development) {
    if (!config.build.dev_url)
      return Error{"a development build needs a development-server address"};
    dev_url = config.build.dev_url;
  }
  // The host lives on this stack for the whole run, and run returns only when the loop ends.
  Host host(app, assets, create, std::move(dev_url));
  return host.run();
}

}  // namespace weft

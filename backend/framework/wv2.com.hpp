/*
 * Declares the WebView2 COM interfaces the host calls as abstract C++ structs, each with its
 * identifier as a static iid, plus a reference-counted handler class that wraps a std::function.
 * Every struct derives from IUnknown, so its own methods follow QueryInterface, AddRef and Release
 * in the table. Each settings revision derives from the one before, which extends the same table.
 * Callback answers QueryInterface by comparing against the iid, and make_callback creates a
 * Callback and returns it in a ComPtr.
 */
#pragma once
// Our declarations of the parts of the WebView2 COM interface that the host calls, written
// from the public reference of each interface's members. A COM interface is a table of
// functions: every interface below lists its methods in the runtime's table order up to the
// last one the host calls; the methods the host never calls keep their place under their
// documented names, with no parameters declared, and must not be called.

#include <windows.h>
// windows.h first.
#include <objidl.h>
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

#include "win32/win32.com.hpp"

namespace weft::wv2 {

// A plain 64-bit field, so the struct has the layout of the runtime's token, which the add_
// methods write through their EventToken pointer.
struct EventToken {
  __int64 value;
};

// The kind of resource a web resource filter matches; "all" is the only one the host uses.
inline constexpr int kResourceContextAll = 0;
// Where a focus move comes from: a program.
inline constexpr int kMoveFocusProgrammatic = 0;

// These are declared ahead because the handler aliases and the method parameters below name them
// before their bodies appear.
struct Environment;
struct Controller;
struct WebView;
struct Settings;
struct Deferral;
struct HttpRequestHeaders;
struct HeaderIterator;
struct WebResourceRequest;
struct WebResourceResponse;
struct WebResourceRequestedArgs;
struct WebMessageReceivedArgs;

// The interface identifiers, from the public interface definition.
#define WEFT_IID(name, l, w1, w2, ...) inline constexpr GUID name = {l, w1, w2, {__VA_ARGS__}}
// Each GUID has to equal the runtime's identifier for that interface: with a different value, the
// runtime's own QueryInterface on a Callback gets E_NOINTERFACE.
WEFT_IID(kIidEnvironment, 0xb96d755e, 0x0319, 0x4e92, 0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1,
         0xfc);
WEFT_IID(kIidController, 0x4d00c0d1, 0x9434, 0x4eb6, 0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33,
         0x4f);
WEFT_IID(kIidWebView, 0x76eceacb, 0x0462, 0x4d94, 0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e);
WEFT_IID(kIidSettings, 0xe562e4f0, 0xd7fa, 0x43ac, 0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00);
WEFT_IID(kIidSettings2, 0xee9a0f68, 0xf46c, 0x4e32, 0xac, 0x23, 0xef, 0x8c, 0xac, 0x22, 0x4d, 0x2a);
WEFT_IID(kIidSettings3, 0xfdb5ab74, 0xaf33, 0x4854, 0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba);
WEFT_IID(kIidSettings4, 0xcb56846c, 0x4168, 0x4d53, 0xb0, 0x4f, 0x03, 0xb6, 0xd6, 0x79, 0x6f, 0xf2);
WEFT_IID(kIidDeferral, 0xc10e7f7b, 0xb585, 0x46f0, 0xa6, 0x23, 0x8b, 0xef, 0xbf, 0x3e, 0x4e, 0xe0);
WEFT_IID(kIidHeaderIterator, 0x0702fc30, 0xf43b, 0x47bb, 0xab, 0x52, 0xa4, 0x2c, 0xb5, 0x52, 0xad,
         0x9f);
WEFT_IID(kIidHttpRequestHeaders, 0xe86cac0e, 0x5523, 0x465c, 0xb5, 0x36, 0x8f, 0xb9, 0xfc, 0x8c,
         0x8c, 0x60);
WEFT_IID(kIidWebResourceRequest, 0x97055cd4, 0x512c, 0x4264, 0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce,
         0xa6, 0xa5);
WEFT_IID(kIidWebResourceResponse, 0xaafcc94f, 0xfa27, 0x48fd, 0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a,
         0xae, 0xc9);
WEFT_IID(kIidWebResourceRequestedArgs, 0x453e667f, 0x12c7, 0x49d4, 0xbe, 0x6d, 0xdd, 0xbe, 0x79,
         0x56, 0xf5, 0x7a);
WEFT_IID(kIidWebMessageReceivedArgs, 0x0f99a40c, 0xe962, 0x4207, 0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef,
         0xf8, 0x49);
WEFT_IID(kIidEnvironmentCreatedHandler, 0x4e8a3389, 0xc9d8, 0x4bd2, 0xb6, 0xb5, 0x12, 0x4f, 0xee,
         0x6c, 0xc1, 0x4d);
WEFT_IID(kIidControllerCreatedHandler, 0x6c4819f3, 0xc9b7, 0x4260, 0x81, 0x27, 0xc9, 0xf5, 0xbd,
         0xe7, 0xf6, 0x8c);
WEFT_IID(kIidWebResourceRequestedHandler, 0xab00b74c, 0x15f1, 0x4646, 0x80, 0xe8, 0xe7, 0x63, 0x41,
         0xd2, 0x5d, 0x71);
WEFT_IID(kIidWebMessageReceivedHandler, 0x57213f19, 0x00e6, 0x49fa, 0x8e, 0x07, 0x89, 0x8e, 0xa0,
         0x1e, 0xcb, 0xd2);
WEFT_IID(kIidScriptAddedHandler, 0xb99369f3, 0x9b11, 0x47b5, 0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc,
         0xea, 0x17);
#undef WEFT_IID

// The slot is a parameterless pure virtual, so every later method keeps its offset; its declared
// signature differs from the runtime's.
#define WEFT_UNUSED_SLOT(name) virtual HRESULT STDMETHODCALLTYPE name() = 0

// Getters and setters alternate in the table, so each put_ sits right after its get_. It is
// obtained from WebView::get_Settings.
struct Settings : IUnknown {
  static constexpr const GUID& iid = kIidSettings;
  WEFT_UNUSED_SLOT(get_IsScriptEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL enabled) = 0;
  WEFT_UNUSED_SLOT(get_IsWebMessageEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;
  WEFT_UNUSED_SLOT(get_AreDefaultScriptDialogsEnabled);
  WEFT_UNUSED_SLOT(put_AreDefaultScriptDialogsEnabled);
  WEFT_UNUSED_SLOT(get_IsStatusBarEnabled);
  WEFT_UNUSED_SLOT(put_IsStatusBarEnabled);
  WEFT_UNUSED_SLOT(get_AreDevToolsEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
  WEFT_UNUSED_SLOT(get_AreDefaultContextMenusEnabled);
  WEFT_UNUSED_SLOT(put_AreDefaultContextMenusEnabled);
  WEFT_UNUSED_SLOT(get_AreHostObjectsAllowed);
  WEFT_UNUSED_SLOT(put_AreHostObjectsAllowed);
  WEFT_UNUSED_SLOT(get_IsZoomControlEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
  WEFT_UNUSED_SLOT(get_IsBuiltInErrorPageEnabled);
  WEFT_UNUSED_SLOT(put_IsBuiltInErrorPageEnabled);
};

// The second revision of the settings adds the user agent.
struct Settings2 : Settings {
  static constexpr const GUID& iid = kIidSettings2;
  WEFT_UNUSED_SLOT(get_UserAgent);
  virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR user_agent) = 0;
};

// Adds only slots the host never calls, yet it has to be declared so that Settings4's methods land
// after them.
struct Settings3 : Settings2 {
  static constexpr const GUID& iid = kIidSettings3;
  WEFT_UNUSED_SLOT(get_AreBrowserAcceleratorKeysEnabled);
  WEFT_UNUSED_SLOT(put_AreBrowserAcceleratorKeysEnabled);
};

// The fourth revision adds password saving and general autofill.
struct Settings4 : Settings3 {
  static constexpr const GUID& iid = kIidSettings4;
  WEFT_UNUSED_SLOT(get_IsPasswordAutosaveEnabled);
  WEFT_UNUSED_SLOT(put_IsPasswordAutosaveEnabled);
  WEFT_UNUSED_SLOT(get_IsGeneralAutofillEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL enabled) = 0;
};

// Obtained from WebResourceRequestedArgs::GetDeferral; Complete tells the runtime that the
// deferred event has been handled.
struct Deferral : IUnknown {
  static constexpr const GUID& iid = kIidDeferral;
  virtual HRESULT STDMETHODCALLTYPE Complete() = 0;
};

// Walked by checking get_HasCurrentHeader, reading GetCurrentHeader and then calling MoveNext.
// Under COM's rule for out strings, the LPWSTR results belong to the caller, who frees them with
// CoTaskMemFree.
struct HeaderIterator : IUnknown {
  static constexpr const GUID& iid = kIidHeaderIterator;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) = 0;
};

// Five unused slots come before GetIterator, which is the only way these declarations offer to
// read headers.
struct HttpRequestHeaders : IUnknown {
  static constexpr const GUID& iid = kIidHttpRequestHeaders;
  WEFT_UNUSED_SLOT(GetHeader);
  WEFT_UNUSED_SLOT(GetHeaders);
  WEFT_UNUSED_SLOT(Contains);
  WEFT_UNUSED_SLOT(SetHeader);
  WEFT_UNUSED_SLOT(RemoveHeader);
  virtual HRESULT STDMETHODCALLTYPE GetIterator(HeaderIterator** iterator) = 0;
};

// The put_ slots are declared only so that each getter after them keeps its offset.
struct WebResourceRequest : IUnknown {
  static constexpr const GUID& iid = kIidWebResourceRequest;
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  WEFT_UNUSED_SLOT(put_Uri);
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
  WEFT_UNUSED_SLOT(put_Method);
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** content) = 0;
  WEFT_UNUSED_SLOT(put_Content);
  virtual HRESULT STDMETHODCALLTYPE get_Headers(HttpRequestHeaders** headers) = 0;
};

// The host hands responses to the runtime and calls none of their methods.
struct WebResourceResponse : IUnknown {
  // Needs no methods, because only its pointer travels: Environment::CreateWebResourceResponse
  // makes one and put_Response hands it over.
  static constexpr const GUID& iid = kIidWebResourceResponse;
};

// The handler reads the request, may answer with put_Response, and may take a deferral to answer
// after its Invoke returns.
struct WebResourceRequestedArgs : IUnknown {
  static constexpr const GUID& iid = kIidWebResourceRequestedArgs;
  virtual HRESULT STDMETHODCALLTYPE get_Request(WebResourceRequest** request) = 0;
  WEFT_UNUSED_SLOT(get_Response);
  virtual HRESULT STDMETHODCALLTYPE put_Response(WebResourceResponse* response) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(Deferral** deferral) = 0;
};

// get_WebMessageAsJson gives the message as JSON text, in an out string that the caller frees.
struct WebMessageReceivedArgs : IUnknown {
  static constexpr const GUID& iid = kIidWebMessageReceivedArgs;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
};

// The handler interfaces that the host implements: IUnknown and one Invoke.
template <const GUID& Iid, class... Args>
struct Handler : IUnknown {
  static constexpr const GUID& iid = Iid;
  // Args is Invoke's exact parameter list; for example, ControllerCreatedHandler's Invoke takes an
  // HRESULT and a Controller*.
  virtual HRESULT STDMETHODCALLTYPE Invoke(Args... args) = 0;
};
using EnvironmentCreatedHandler = Handler<kIidEnvironmentCreatedHandler, HRESULT, Environment*>;
using ControllerCreatedHandler = Handler<kIidControllerCreatedHandler, HRESULT, Controller*>;
using WebResourceRequestedHandler =
    Handler<kIidWebResourceRequestedHandler, WebView*, WebResourceRequestedArgs*>;
using WebMessageReceivedHandler =
    Handler<kIidWebMessageReceivedHandler, WebView*, WebMessageReceivedArgs*>;
using ScriptAddedHandler = Handler<kIidScriptAddedHandler, HRESULT, LPCWSTR>;

// Obtained from Controller::get_CoreWebView2. Each called method here has to keep its exact index,
// so no slot may be added, dropped or moved.
struct WebView : IUnknown {
  static constexpr const GUID& iid = kIidWebView;
  virtual HRESULT STDMETHODCALLTYPE get_Settings(Settings** settings) = 0;
  WEFT_UNUSED_SLOT(get_Source);
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  WEFT_UNUSED_SLOT(NavigateToString);
  WEFT_UNUSED_SLOT(add_NavigationStarting);
  WEFT_UNUSED_SLOT(remove_NavigationStarting);
  WEFT_UNUSED_SLOT(add_ContentLoading);
  WEFT_UNUSED_SLOT(remove_ContentLoading);
  WEFT_UNUSED_SLOT(add_SourceChanged);
  WEFT_UNUSED_SLOT(remove_SourceChanged);
  WEFT_UNUSED_SLOT(add_HistoryChanged);
  WEFT_UNUSED_SLOT(remove_HistoryChanged);
  WEFT_UNUSED_SLOT(add_NavigationCompleted);
  WEFT_UNUSED_SLOT(remove_NavigationCompleted);
  WEFT_UNUSED_SLOT(add_FrameNavigationStarting);
  WEFT_UNUSED_SLOT(remove_FrameNavigationStarting);
  WEFT_UNUSED_SLOT(add_FrameNavigationCompleted);
  WEFT_UNUSED_SLOT(remove_FrameNavigationCompleted);
  WEFT_UNUSED_SLOT(add_ScriptDialogOpening);
  WEFT_UNUSED_SLOT(remove_ScriptDialogOpening);
  WEFT_UNUSED_SLOT(add_PermissionRequested);
  WEFT_UNUSED_SLOT(remove_PermissionRequested);
  WEFT_UNUSED_SLOT(add_ProcessFailed);
  WEFT_UNUSED_SLOT(remove_ProcessFailed);
  virtual HRESULT STDMETHODCALLTYPE
  AddScriptToExecuteOnDocumentCreated(LPCWSTR script, ScriptAddedHandler* handler) = 0;
  WEFT_UNUSED_SLOT(RemoveScriptToExecuteOnDocumentCreated);
  WEFT_UNUSED_SLOT(ExecuteScript);
  WEFT_UNUSED_SLOT(CapturePreview);
  WEFT_UNUSED_SLOT(Reload);
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
  WEFT_UNUSED_SLOT(PostWebMessageAsString);
  // Page messages arrive as WebMessageReceivedArgs through the handler's Invoke. The token written
  // out is the one that remove_WebMessageReceived takes.
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(WebMessageReceivedHandler* handler,
                                                           EventToken* token) = 0;
  WEFT_UNUSED_SLOT(remove_WebMessageReceived);
  WEFT_UNUSED_SLOT(CallDevToolsProtocolMethod);
  WEFT_UNUSED_SLOT(get_BrowserProcessId);
  WEFT_UNUSED_SLOT(get_CanGoBack);
  WEFT_UNUSED_SLOT(get_CanGoForward);
  WEFT_UNUSED_SLOT(GoBack);
  WEFT_UNUSED_SLOT(GoForward);
  WEFT_UNUSED_SLOT(GetDevToolsProtocolEventReceiver);
  WEFT_UNUSED_SLOT(Stop);
  WEFT_UNUSED_SLOT(add_NewWindowRequested);
  WEFT_UNUSED_SLOT(remove_NewWindowRequested);
  WEFT_UNUSED_SLOT(add_DocumentTitleChanged);
  WEFT_UNUSED_SLOT(remove_DocumentTitleChanged);
  WEFT_UNUSED_SLOT(get_DocumentTitle);
  WEFT_UNUSED_SLOT(AddHostObjectToScript);
  WEFT_UNUSED_SLOT(RemoveHostObjectFromScript);
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
  WEFT_UNUSED_SLOT(add_ContainsFullScreenElementChanged);
  WEFT_UNUSED_SLOT(remove_ContainsFullScreenElementChanged);
  WEFT_UNUSED_SLOT(get_ContainsFullScreenElement);
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(WebResourceRequestedHandler* handler,
                                                             EventToken* token) = 0;
  WEFT_UNUSED_SLOT(remove_WebResourceRequested);
  // The WebResourceRequested handler only sees requests whose URI matches a filter added here;
  // context is a kind such as kResourceContextAll.
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, int context) = 0;
};

// Reaches the host through a ControllerCreatedHandler. It sizes the web view with put_Bounds,
// which takes the RECT by value, and hands out the WebView.
struct Controller : IUnknown {
  static constexpr const GUID& iid = kIidController;
  WEFT_UNUSED_SLOT(get_IsVisible);
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  WEFT_UNUSED_SLOT(get_Bounds);
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  WEFT_UNUSED_SLOT(get_ZoomFactor);
  WEFT_UNUSED_SLOT(put_ZoomFactor);
  WEFT_UNUSED_SLOT(add_ZoomFactorChanged);
  WEFT_UNUSED_SLOT(remove_ZoomFactorChanged);
  WEFT_UNUSED_SLOT(SetBoundsAndZoomFactor);
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
  WEFT_UNUSED_SLOT(add_MoveFocusRequested);
  WEFT_UNUSED_SLOT(remove_MoveFocusRequested);
  WEFT_UNUSED_SLOT(add_GotFocus);
  WEFT_UNUSED_SLOT(remove_GotFocus);
  WEFT_UNUSED_SLOT(add_LostFocus);
  WEFT_UNUSED_SLOT(remove_LostFocus);
  WEFT_UNUSED_SLOT(add_AcceleratorKeyPressed);
  WEFT_UNUSED_SLOT(remove_AcceleratorKeyPressed);
  WEFT_UNUSED_SLOT(get_ParentWindow);
  WEFT_UNUSED_SLOT(put_ParentWindow);
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(WebView** webview) = 0;
};

// Reaches the host through an EnvironmentCreatedHandler. CreateWebResourceResponse builds a
// response from a stream, a status code, a reason phrase and a header text.
struct Environment : IUnknown {
  static constexpr const GUID& iid = kIidEnvironment;
  virtual HRESULT STDMETHODCALLTYPE
  CreateCoreWebView2Controller(HWND parent, ControllerCreatedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status,
                                                              LPCWSTR reason, LPCWSTR headers,
                                                              WebResourceResponse** response) = 0;
};

#undef WEFT_UNUSED_SLOT

// A handler object around a function.
template <class Interface, class... Args>
class Callback final : public Interface {
 public:
  // The object starts with one reference, owned by its creator, and deletes itself once Release
  // brings the count to zero.
  explicit Callback(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // Only IUnknown and the handler's own iid succeed, and both get the same pointer because the
    // object has one interface. Each success adds a reference that the caller has to release.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Interface::iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count is std::atomic, so AddRef and Release from different threads do not race on it.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The result comes from the decrement itself, not from a second read of refs_, because after
    // delete this the member is gone. For example, a count of 1 becomes 0, the object is freed,
    // and 0 is returned from the local.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // Whatever HRESULT fn_ returns goes straight back to the runtime.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::atomic<ULONG> refs_{1};
  std::function<HRESULT(Args...)> fn_;
};

// Args have to be given explicitly, because a lambda does not deduce a std::function pack. They
// also have to match Interface, as in make_callback<ControllerCreatedHandler, HRESULT,
// Controller*>; otherwise Invoke's override fails to compile.
template <class Interface, class... Args>
win32::ComPtr<Interface> make_callback(std::function<HRESULT(Args...)> fn) {
  win32::ComPtr<Interface> out;
  *out.put() = new Callback<Interface, Args...>(std::move(fn));
  return out;
}

}  // namespace weft::wv2

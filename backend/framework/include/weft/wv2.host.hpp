#pragma once
// The product's host: every window of the configuration with a WebView2 web view in it, the
// application origin served inside the process, and the command bridge.

#include <optional>
#include <string>

#include "weft/assets.hpp"
#include "weft/result.hpp"

namespace weft {

class App;

// Where the installed Evergreen WebView2 runtime is.
struct WebView2Runtime {
  std::wstring version;
  std::wstring dll;  // the full path of the runtime's EmbeddedBrowserWebView.dll
};

// Finds the installed runtime as the WebView2 loader does: for each release channel (stable
// first), the "EBWebView" value of its EdgeUpdate ClientState key, per user and then per machine,
// names the runtime's version folder; a version of at least 86.0.616.0 whose folder holds
// EBWebView\x64\EmbeddedBrowserWebView.dll is taken. Nothing when none is installed.
std::optional<WebView2Runtime> find_webview2_runtime();

// The message for a computer without the runtime: names what to install and where to get it.
std::string webview2_missing_text(std::string_view product_name);

struct WebView2Options {
  // A development build loads its pages from the configuration's development server, whose
  // origin the bridge then serves, instead of from the asset table.
  bool development = false;
};

// Runs the event loop on this thread until the last window has closed; the exit code (0).
// Fails before any window exists when the runtime is missing or the configuration asks for
// something this host does not offer.
Result<int> run_webview2(App& app, const AssetProvider& assets, WebView2Options options = {});

}  // namespace weft

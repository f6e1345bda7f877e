// The entry of talvo-windows.exe.

#include "context.hpp"
#include "startup.hpp"
#include "weft/assets.hpp"
#include "weft/wv2.host.hpp"

int main() {
  return talvo_windows::run_start_routine([] {
    // The context takes the provider over the embedded page (step 5).
    auto steps = talvo_windows::product_steps(talvo_windows::ASSET_TABLE);
    // Step 7: the window and its web view, until the last window has closed.
    steps.run = [](weft::App& app) -> int {
      const weft::AssetProvider& assets = *app.handle().context().assets;
      weft::WebView2Options options;
#ifdef TALVO_DEV_BUILD
      options.development = true;
#endif
      auto ran = weft::run_webview2(app, assets, options);
      if (!ran) {
        talvo_windows::report_failure("main",
                                      "error while running the application: " + ran.error());
        return talvo_windows::kStartupFailedExitCode;
      }
      return ran.value();
    };
    return talvo_windows::backend_main(steps);
  });
}

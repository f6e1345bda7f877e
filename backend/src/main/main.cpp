// The entry of talvo-windows.exe.

#include "context.hpp"
#include "startup.hpp"

int main() {
  return talvo_windows::run_start_routine([] {
    return talvo_windows::backend_main(talvo_windows::product_steps(talvo_windows::ASSET_TABLE));
  });
}

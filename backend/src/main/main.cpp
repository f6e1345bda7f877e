// The entry of talvo-windows.exe.

#include "startup.hpp"

int main() {
  return talvo_windows::run_start_routine(
      [] { return talvo_windows::backend_main(talvo_windows::product_steps()); });
}

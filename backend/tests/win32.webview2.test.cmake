# The product itself is run without a WebView2 runtime.
add_dependencies(${TALVO_TEST} talvo-windows)

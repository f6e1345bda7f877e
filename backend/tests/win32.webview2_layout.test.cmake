# The layout test reads the table of WebView2 interfaces, as the stand-in runtime does.
target_include_directories(${TALVO_TEST} PRIVATE "${TALVO_WEBVIEW2_TABLE_DIR}"
  "${CMAKE_SOURCE_DIR}/backend/framework")

# Development builds also look for sing-box.exe in the source tree: the backend folder, fixed at
# build time. A cross build reaches the Linux tree through Wine's drive Z:.
if(WIN32 AND TALVO_DEV_BUILD)
  set(_talvo_backend_source "${TALVO_BACKEND_DIR}")
  if(CMAKE_HOST_UNIX)
    set(_talvo_backend_source "Z:${_talvo_backend_source}")
  endif()
  target_compile_definitions(talvo_backend PRIVATE TALVO_BACKEND_SOURCE_DIR="${_talvo_backend_source}")
endif()

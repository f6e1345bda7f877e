# Outside libraries, from Debian's packages (and, for the Windows build, from their sources).

# nlohmann/json is header-only. Only its own folder is put on the include path, so that a cross
# build never sees the host's /usr/include.
set(TALVO_JSON_INCLUDE "${CMAKE_BINARY_DIR}/third-party/json-include")
if(NOT EXISTS "${TALVO_JSON_INCLUDE}/nlohmann/json.hpp")
  if(NOT EXISTS /usr/include/nlohmann/json.hpp)
    message(FATAL_ERROR "nlohmann/json.hpp not found: run scripts/setup.sh")
  endif()
  file(MAKE_DIRECTORY "${TALVO_JSON_INCLUDE}")
  file(CREATE_LINK /usr/include/nlohmann "${TALVO_JSON_INCLUDE}/nlohmann" SYMBOLIC)
endif()
add_library(talvo_json INTERFACE)
target_include_directories(talvo_json SYSTEM INTERFACE "${TALVO_JSON_INCLUDE}")
target_compile_definitions(talvo_json INTERFACE JSON_USE_IMPLICIT_CONVERSIONS=0)

# GoogleTest: the host's library natively; built from Debian's sources for Windows.
if(WIN32)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/third-party/googletest" EXCLUDE_FROM_ALL SYSTEM)
  add_library(talvo_gtest INTERFACE)
  target_link_libraries(talvo_gtest INTERFACE gtest gmock)
  add_library(talvo_gtest_main INTERFACE)
  target_link_libraries(talvo_gtest_main INTERFACE gtest_main gmock)
else()
  find_package(GTest REQUIRED)
  add_library(talvo_gtest INTERFACE)
  target_link_libraries(talvo_gtest INTERFACE GTest::gtest GTest::gmock)
  add_library(talvo_gtest_main INTERFACE)
  target_link_libraries(talvo_gtest_main INTERFACE GTest::gtest_main GTest::gmock)
  if(TALVO_BENCHMARKS)
    find_package(benchmark REQUIRED)
  endif()
endif()

# Brotli: Debian's libbrotli on the host; for Windows the reference decoder compiled from the
# sources that scripts/setup.sh fetched.
set(TALVO_BROTLI_SOURCE "${CMAKE_SOURCE_DIR}/.deps/brotli" CACHE PATH "Brotli's source tree")
if(WIN32)
  if(NOT EXISTS "${TALVO_BROTLI_SOURCE}/c/dec/decode.c")
    message(FATAL_ERROR "Brotli sources not found in ${TALVO_BROTLI_SOURCE}: run scripts/setup.sh")
  endif()
  add_library(talvo_brotlidec STATIC
    "${TALVO_BROTLI_SOURCE}/c/common/constants.c"
    "${TALVO_BROTLI_SOURCE}/c/common/context.c"
    "${TALVO_BROTLI_SOURCE}/c/common/dictionary.c"
    "${TALVO_BROTLI_SOURCE}/c/common/platform.c"
    "${TALVO_BROTLI_SOURCE}/c/common/transform.c"
    "${TALVO_BROTLI_SOURCE}/c/dec/bit_reader.c"
    "${TALVO_BROTLI_SOURCE}/c/dec/decode.c"
    "${TALVO_BROTLI_SOURCE}/c/dec/huffman.c"
    "${TALVO_BROTLI_SOURCE}/c/dec/state.c")
  target_include_directories(talvo_brotlidec SYSTEM PUBLIC "${TALVO_BROTLI_SOURCE}/c/include")
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
  add_library(talvo_brotlidec INTERFACE)
  target_link_libraries(talvo_brotlidec INTERFACE PkgConfig::BROTLI)
endif()

# Test registration. Each test executable runs once as one CTest test (starting a Wine process
# costs time, so cases are not split into processes of their own).

if(WIN32)
  set(TALVO_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/scripts/wine-run.sh;${TALVO_WINEPREFIX}")
  # A fresh prefix inside the build folder with one persistent Wine server for the whole run,
  # stopped again by the clean-up fixture.
  add_test(NAME wine.prefix.start
    COMMAND "${CMAKE_SOURCE_DIR}/scripts/wine-prefix.sh" start "${TALVO_WINEPREFIX}")
  set_tests_properties(wine.prefix.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 180)
  add_test(NAME wine.prefix.stop
    COMMAND "${CMAKE_SOURCE_DIR}/scripts/wine-prefix.sh" stop "${TALVO_WINEPREFIX}")
  set_tests_properties(wine.prefix.stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)
endif()

# talvo_add_test(<name> SOURCES ... [LIBS ...] [TIMEOUT s] [ARGS ...])
# Builds a GoogleTest executable and registers it as one test. Under the Windows preset it runs
# under Wine with the shared prefix.
function(talvo_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ARGS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} talvo_gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(WIN32)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endfunction()

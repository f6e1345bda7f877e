# The start-up probe: the client's start-up with one step made to fail.
add_executable(talvo_startup_probe "${CMAKE_CURRENT_SOURCE_DIR}/programs/startup_probe.cpp")
target_link_libraries(talvo_startup_probe PRIVATE talvo_backend)
set_target_properties(talvo_startup_probe PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests" OUTPUT_NAME "talvo-startup-probe")
add_dependencies(${TALVO_TEST} talvo_startup_probe)

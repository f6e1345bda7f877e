# The local test service runs beside this test: its wrapper goes in front of the Wine runner.
get_target_property(_emulator ${TALVO_TEST} CROSSCOMPILING_EMULATOR)
set_property(TARGET ${TALVO_TEST} PROPERTY CROSSCOMPILING_EMULATOR
  "${CMAKE_CURRENT_SOURCE_DIR}/http_test_service.sh;${_emulator}")
# One case runs the backend console with the stand-in beside it.
add_dependencies(${TALVO_TEST} talvo-invoke)

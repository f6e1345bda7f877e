# The local test service runs beside this test: its wrapper goes in front of the Wine runner.
get_target_property(_emulator ${TALVO_TEST} CROSSCOMPILING_EMULATOR)
set_property(TARGET ${TALVO_TEST} PROPERTY CROSSCOMPILING_EMULATOR
  "${CMAKE_CURRENT_SOURCE_DIR}/http_test_service.sh;${_emulator}")

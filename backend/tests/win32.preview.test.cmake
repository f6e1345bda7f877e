# The loopback host is driven from Linux: preview_client.mjs starts talvo-preview.exe under
# Wine, talks HTTP to it like a browser, then runs this test's executable for the Windows side.
add_dependencies(${TALVO_TEST} talvo-preview)
get_target_property(_emulator ${TALVO_TEST} CROSSCOMPILING_EMULATOR)
set_property(TARGET ${TALVO_TEST} PROPERTY CROSSCOMPILING_EMULATOR
  "${CMAKE_CURRENT_SOURCE_DIR}/preview_client.mjs;${_emulator}")
set_tests_properties(${TALVO_TEST} PROPERTIES ENVIRONMENT
  "TALVO_PREVIEW_EXE=${CMAKE_BINARY_DIR}/bin/talvo-preview.exe;TALVO_DIST_DIR=${TALVO_DIST_DIR};TALVO_STAND_INS_DIR=${TALVO_STAND_INS_DIR}")

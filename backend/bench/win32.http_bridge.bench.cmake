# The backend finds powershell.exe beside its executable first: the stand-in goes there.
add_dependencies(${TALVO_BENCH} talvo_stand_in_powershell)
add_custom_command(TARGET ${TALVO_BENCH} POST_BUILD
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:talvo_stand_in_powershell>"
          "${TALVO_BENCH_DIR}/powershell.exe"
  VERBATIM)

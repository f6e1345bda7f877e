# The cycles run the stand-in sing-box.exe.
target_compile_definitions(${TALVO_BENCH} PRIVATE TALVO_STAND_INS_DIR="${TALVO_STAND_INS_DIR}")
add_dependencies(${TALVO_BENCH} talvo_stand_ins)

# The fake command set of the tests drives the routing here.
target_include_directories(${TALVO_BENCH} PRIVATE "${TALVO_BACKEND_DIR}/tests")

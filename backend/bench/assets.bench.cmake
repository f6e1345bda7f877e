# The page build output when there is one, else the tests' small page.
if(EXISTS "${TALVO_DIST_DIR}/index.html")
  set(_bench_dist "${TALVO_DIST_DIR}")
else()
  set(_bench_dist "${TALVO_BACKEND_DIR}/tests/data/assets-dist")
endif()
talvo_asset_table(talvo_asset_table_bench DIST "${_bench_dist}" NAMESPACE talvo_bench NAME BENCH_ASSETS)
target_link_libraries(${TALVO_BENCH} PRIVATE talvo_asset_table_bench)

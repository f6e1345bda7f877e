target_link_libraries(${TALVO_TEST} PRIVATE talvo_asset_table_fixture)
talvo_host_tool(_asset_gen asset-table-gen)
target_compile_definitions(${TALVO_TEST} PRIVATE
  TALVO_ASSET_TABLE_GEN="${_asset_gen}"
  TALVO_FIXTURE_TABLE_SOURCE="${CMAKE_BINARY_DIR}/generated/talvo_asset_table_fixture.cpp")

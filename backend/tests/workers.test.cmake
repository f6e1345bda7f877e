target_link_libraries(${TALVO_TEST} PRIVATE talvo_asset_table_fixture)

# The resources are read back from the product executable. Before the product exists the test
# carries the same resource object itself and reads its own module.
target_link_libraries(${TALVO_TEST} PRIVATE version)
if(TARGET talvo-windows)
  add_dependencies(${TALVO_TEST} talvo-windows)
  target_compile_definitions(${TALVO_TEST} PRIVATE TALVO_RESOURCE_EXE="$<TARGET_FILE:talvo-windows>")
else()
  target_link_libraries(${TALVO_TEST} PRIVATE talvo_product_resources)
  target_compile_definitions(${TALVO_TEST} PRIVATE TALVO_RESOURCE_EXE="")
endif()

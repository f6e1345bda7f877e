# The product's Windows resources (version block, icon group, manifest), as an object library
# that the product executable links.
if(WIN32)
  enable_language(RC)
  set(_rc "${CMAKE_CURRENT_SOURCE_DIR}/resources/talvo-windows.rc")
  add_library(talvo_product_resources OBJECT "${_rc}")
  target_include_directories(talvo_product_resources PRIVATE
    "${CMAKE_CURRENT_SOURCE_DIR}/icons" "${CMAKE_CURRENT_SOURCE_DIR}/resources"
    "${CMAKE_BINARY_DIR}/generated/version")
  set_source_files_properties("${_rc}" PROPERTIES OBJECT_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.ico;${CMAKE_CURRENT_SOURCE_DIR}/resources/talvo-windows.manifest")
endif()

# Each link of the product prints its size (src/main); `cmake --build --preset windows --target
# talvo_product_size` prints it on demand.
if(WIN32)
  add_custom_target(talvo_product_size
    COMMAND "${CMAKE_COMMAND}" "-DEXE=$<TARGET_FILE:talvo-windows>"
            -P "${CMAKE_CURRENT_SOURCE_DIR}/bench/product-size.cmake"
    DEPENDS talvo-windows
    VERBATIM)
endif()

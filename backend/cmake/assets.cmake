# The embedded asset table: asset-table-gen compresses a page build folder into a generated
# source, compiled into a static library of its own.
#
# talvo_asset_table(<target> DIST <dir> NAMESPACE <ns> NAME <name>)
# defines `const weft::AssetTable <ns>::<name>` from every file under <dir>. The library is built
# only where something links it. Every file of <dir> is a dependency, and the folder is globbed
# again at each build, so a new page build (with new file names) is embedded again.
function(talvo_asset_table target)
  cmake_parse_arguments(A "" "DIST;NAMESPACE;NAME" "" ${ARGN})
  talvo_host_tool(gen asset-table-gen)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${A_DIST}/*")
  set(out "${CMAKE_BINARY_DIR}/generated/${target}.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/generated"
    COMMAND "${gen}" --dist "${A_DIST}" --output "${out}" --namespace "${A_NAMESPACE}" --name "${A_NAME}"
    DEPENDS talvo_host_tools "${gen}" ${files}
    COMMENT "Embedding ${A_DIST} as ${A_NAMESPACE}::${A_NAME}"
    VERBATIM)
  add_library(${target} STATIC EXCLUDE_FROM_ALL "${out}")
  target_link_libraries(${target} PUBLIC weft_core)
endfunction()

# The product's table: the page build output. Without it the build of anything that embeds the
# page stops with the page build command.
talvo_asset_table(talvo_asset_table DIST "${TALVO_DIST_DIR}" NAMESPACE talvo_windows NAME ASSET_TABLE)

if(NOT WIN32)
  # A small page build of the tests' own, embedded the same way.
  talvo_asset_table(talvo_asset_table_fixture
    DIST "${CMAKE_CURRENT_SOURCE_DIR}/tests/data/assets-dist" NAMESPACE weft_test NAME FIXTURE_ASSETS)
endif()

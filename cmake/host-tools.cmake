# Build-time tools run on the build machine (code generators). They form a project of their own,
# backend/tools/host, always built with the host compiler, also when the product is
# cross-compiled.
include(ExternalProject)

set(TALVO_HOST_TOOLS_DIR "${CMAKE_BINARY_DIR}/host-tools")
# Every tool that backend/tools/host builds; each lands in ${TALVO_HOST_TOOLS_DIR}/bin.
set(TALVO_HOST_TOOL_NAMES asset-table-gen unicode-table-gen)

set(_talvo_host_byproducts)
foreach(tool IN LISTS TALVO_HOST_TOOL_NAMES)
  list(APPEND _talvo_host_byproducts "${TALVO_HOST_TOOLS_DIR}/bin/${tool}")
endforeach()

ExternalProject_Add(talvo_host_tools
  SOURCE_DIR "${CMAKE_SOURCE_DIR}/backend/tools/host"
  BINARY_DIR "${TALVO_HOST_TOOLS_DIR}/build"
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_C_COMPILER=gcc
    -DCMAKE_CXX_COMPILER=g++
    -DCMAKE_TOOLCHAIN_FILE=
    -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${TALVO_HOST_TOOLS_DIR}/bin
    -DTALVO_SOURCE_ROOT=${CMAKE_SOURCE_DIR}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${_talvo_host_byproducts}
  USES_TERMINAL_BUILD ON)

# talvo_host_tool(<var> <name>): the path of a host tool; a custom command that runs it should
# also DEPENDS on talvo_host_tools.
function(talvo_host_tool var name)
  if(NOT name IN_LIST TALVO_HOST_TOOL_NAMES)
    message(FATAL_ERROR "unknown host tool ${name}: add it to TALVO_HOST_TOOL_NAMES")
  endif()
  set(${var} "${TALVO_HOST_TOOLS_DIR}/bin/${name}" PARENT_SCOPE)
endfunction()

# The Unicode tables (upper-case mapping, White_Space) generated from Debian's unicode-data.
set(TALVO_UNICODE_DATA_DIR "/usr/share/unicode" CACHE PATH "Folder of the Unicode Character Database")
set(_ucd_inputs
  "${TALVO_UNICODE_DATA_DIR}/UnicodeData.txt"
  "${TALVO_UNICODE_DATA_DIR}/SpecialCasing.txt"
  "${TALVO_UNICODE_DATA_DIR}/PropList.txt")
foreach(f IN LISTS _ucd_inputs)
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "${f} not found: run scripts/setup.sh (package unicode-data)")
  endif()
endforeach()
talvo_host_tool(_unicode_table_gen unicode-table-gen)
set(_unicode_tables_cpp "${CMAKE_BINARY_DIR}/generated/unicode_tables.cpp")
add_custom_command(
  OUTPUT "${_unicode_tables_cpp}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/generated"
  COMMAND "${_unicode_table_gen}" ${_ucd_inputs} "${_unicode_tables_cpp}"
  DEPENDS talvo_host_tools "${_unicode_table_gen}" ${_ucd_inputs}
  COMMENT "Generating the Unicode tables"
  VERBATIM)
target_sources(talvo_neutral PRIVATE "${_unicode_tables_cpp}")

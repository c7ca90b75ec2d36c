# The case-folding table of registry names, generated on the build host from the Unicode Character Database
# (package unicode-data) into the build folder, and compiled into regscout's library.
set(SCOUT_UNICODE_DATA /usr/share/unicode/UnicodeData.txt CACHE FILEPATH "UnicodeData.txt of the Unicode Character Database")
if(NOT EXISTS ${SCOUT_UNICODE_DATA})
  message(FATAL_ERROR "${SCOUT_UNICODE_DATA} is missing: install the package unicode-data (scripts/setup)")
endif()
set(scout_foldtable ${CMAKE_BINARY_DIR}/generated/foldtable.cpp)
add_custom_command(
  OUTPUT ${scout_foldtable}
  COMMAND ${CMAKE_COMMAND} -DUNICODE_DATA=${SCOUT_UNICODE_DATA} -DOUTPUT=${scout_foldtable}
          -P ${CMAKE_CURRENT_LIST_DIR}/generate.cmake
  DEPENDS ${SCOUT_UNICODE_DATA} ${CMAKE_CURRENT_LIST_DIR}/generate.cmake
  COMMENT "Generating the case-folding table of registry names"
  VERBATIM)
target_sources(regscout_lib PRIVATE ${scout_foldtable})

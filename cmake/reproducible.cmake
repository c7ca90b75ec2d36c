# Reproducible programs: the same commit gives the same bytes in any folder at any time. Build paths are
# mapped away (source locations, debug information), the PE header gets no link time stamp and archives
# carry no dates or owners. Dates come only from SOURCE_DATE_EPOCH (which scripts/release sets from the
# commit); nothing in the code reads the clock at build time.
# The compiler takes the last map that fits: the build folder's (often inside the source folder) before the
# source folder's, and a folder's files before the folder itself (the compiler's working directory).
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
foreach(lang CXX C RC)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endforeach()

# The release bundle of the Windows programs, packed by CPack as one zip: both programs, the example
# configuration files, the operator README, the licence notices of what is linked in, and SHA256SUMS
# (written, after optional signing, by stage.cmake just before the zip is made). scripts/release runs it.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(scout_bundle_system win32)
else()
  set(scout_bundle_system win64)
endif()

install(TARGETS filescout regscout RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/examples/filesystem_agent_plugin_cfg.json
              ${PROJECT_SOURCE_DIR}/examples/registry_agent_plugin_cfg.json DESTINATION examples)
# With Windows line ends: Notepad before Windows 10 (1809) shows a file of bare line feeds as one line.
configure_file(${PROJECT_SOURCE_DIR}/docs/operator-readme.txt ${CMAKE_CURRENT_BINARY_DIR}/release/README.txt
               @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/release/README.txt DESTINATION .)
# The notices come from the Debian packages that supplied the linked code: the mingw-w64 runtime and
# winpthreads, GCC's libgcc and libstdc++ (with the GCC Runtime Library Exception), and nlohmann-json.
foreach(notice "mingw-w64-runtime-and-winpthreads:mingw-w64-common"
               "gcc-runtime-libgcc-libstdc++:gcc-mingw-w64-base"
               "nlohmann-json:nlohmann-json3-dev")
  string(REPLACE ":" ";" notice "${notice}")
  list(GET notice 0 name)
  list(GET notice 1 package)
  set(copyright /usr/share/doc/${package}/copyright)
  if(NOT EXISTS ${copyright})
    message(FATAL_ERROR "${copyright} is missing: run scripts/setup")
  endif()
  install(FILES ${copyright} DESTINATION licenses RENAME ${name}.txt)
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME filescout-regscout)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME filescout-regscout-${PROJECT_VERSION}-${scout_bundle_system})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/stage.cmake)
set(CPACK_PACKAGE_CHECKSUM SHA256)
include(CPack)

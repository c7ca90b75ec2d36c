# Who the programs are: one version and name from project(), given to the Windows programs as a version
# resource and an application manifest (one resource script per program, compiled by windres) and to the
# native programs as a section that `readelf -p .scout.version` shows.
set(SCOUT_COMPANY "filescout and regscout project")
set(SCOUT_PRODUCT "filescout and regscout")
set(SCOUT_VERSION_TWEAK "${PROJECT_VERSION_TWEAK}")
if("${SCOUT_VERSION_TWEAK}" STREQUAL "")
  set(SCOUT_VERSION_TWEAK 0)
endif()
if(WIN32)
  enable_language(RC)
endif()

# Gives a program its identity; the generated files land in <build>/identity/.
function(scout_identity target description)
  set(SCOUT_PROGRAM ${target})
  set(SCOUT_DESCRIPTION "${description}")
  set(dir ${CMAKE_BINARY_DIR}/identity)
  # The resource script is written for the native build too: its tests compile it into a fixture.
  set(SCOUT_MANIFEST ${dir}/${target}.manifest)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/app.manifest ${SCOUT_MANIFEST} COPYONLY)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/program.rc.in ${dir}/${target}.rc @ONLY)
  if(WIN32)
    target_sources(${target} PRIVATE ${dir}/${target}.rc)
  else()
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/version_section.cpp.in ${dir}/${target}_version.cpp @ONLY)
    target_sources(${target} PRIVATE ${dir}/${target}_version.cpp)
  endif()
endfunction()

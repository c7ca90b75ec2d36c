# Unity builds: a target's files compiled together in batches, so that the headers and the inline code they
# share are compiled once per batch rather than once per file. On for the project's own targets in every preset
# but fuzz, whose build compiles each file on its own and so shows a file that leans on another's includes.
# A file whose file-local names clash with another file's (a redefinition or an ambiguous call when compiled
# together) is listed in SCOUT_UNITY_ALONE, as a path relative to the project folder, and compiled on its own.
# The list holds every clash of the native and windows builds with all of a target's files in one batch
# (-DSCOUT_UNITY_BATCH=0), so that it does not depend on where the batches happen to be cut; a build with that
# setting finds the clashes that new files bring.
option(SCOUT_UNITY "Compile the project's files in unity batches" ON)
set(SCOUT_UNITY_BATCH 8 CACHE STRING "Files per unity batch")

function(scout_unity target)
  if(NOT SCOUT_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${SCOUT_UNITY_BATCH})
  get_target_property(sources ${target} SOURCES)
  foreach(source ${sources})
    if(NOT IS_ABSOLUTE ${source})
      get_target_property(dir ${target} SOURCE_DIR)
      set(source ${dir}/${source})
    endif()
    file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${source})
    if(name IN_LIST SCOUT_UNITY_ALONE)
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

set(SCOUT_UNITY_ALONE
  src/platform/posix/readfile.cpp src/platform/posix/stdio.cpp
  src/platform/win32/readfile.cpp src/platform/win32/stdio.cpp
  src/common/exception/exception.cpp src/common/protocol/http/raw.cpp
  tests/unit/filescout_dirsize_test.cpp tests/unit/filescout_filestat_test.cpp tests/unit/logging_factory_test.cpp
  tests/unit/logging_format_test.cpp tests/unit/protocol_headers_test.cpp tests/unit/regscout_command_test.cpp
  tests/unit/regscout_recovery_test.cpp
  tests/unit/requestcycle_test.cpp tests/oracle/route_re2_test.cpp
  tests/e2e/filescout_command_test.cpp tests/e2e/filescout_shell_test.cpp tests/e2e/identity_test.cpp
  tests/e2e/regscout_test.cpp)

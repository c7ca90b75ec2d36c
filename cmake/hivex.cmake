# hivex (Debian libhivex-dev) reads registry hive files for the native regscout. Its static archive is used so
# that the native programs stay statically linked. The Windows build has no hive reader: it reads the live
# registry, and src/regscout/hivefile/nohive.cpp stands in for the hivex one.
add_library(scout_hivex INTERFACE)
if(WIN32)
  set(SCOUT_HIVE_EXCLUDE "/hivefile/hivex_[^/]*\\.cpp$")
else()
  find_path(SCOUT_HIVEX_INCLUDE hivex.h)
  find_library(SCOUT_HIVEX_LIBRARY NAMES libhivex.a)
  if(NOT SCOUT_HIVEX_INCLUDE OR NOT SCOUT_HIVEX_LIBRARY)
    message(FATAL_ERROR "libhivex-dev (hivex.h, libhivex.a) is missing: run scripts/setup")
  endif()
  target_include_directories(scout_hivex SYSTEM INTERFACE ${SCOUT_HIVEX_INCLUDE})
  target_link_libraries(scout_hivex INTERFACE ${SCOUT_HIVEX_LIBRARY})
  set(SCOUT_HIVE_EXCLUDE "/hivefile/nohive\\.cpp$")
endif()

# Third-party code comes from Debian's packages only: header-only JSON and GoogleTest's packaged sources.
# The cross compilers see a folder holding just the package's headers, never all of /usr/include.
set(SCOUT_DEPS_INCLUDE ${CMAKE_BINARY_DIR}/deps/include)
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann-json3-dev is missing: run scripts/setup")
endif()
file(MAKE_DIRECTORY ${SCOUT_DEPS_INCLUDE})
if(NOT EXISTS ${SCOUT_DEPS_INCLUDE}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${SCOUT_DEPS_INCLUDE}/nlohmann SYMBOLIC)
endif()
add_library(scout_deps INTERFACE)
target_include_directories(scout_deps SYSTEM INTERFACE ${SCOUT_DEPS_INCLUDE})

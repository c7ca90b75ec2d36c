# Warnings, sanitizers and static linking.
# Off only where another compiler than the project's own looks at code it does not own (the fuzz preset).
option(SCOUT_WERROR "Treat warnings as errors" ON)
function(scout_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(SCOUT_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 reports -Wrestrict for ordinary std::string appends after inlining (a known false positive,
    # fixed in GCC 13); it would otherwise stop the mingw builds.
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

if(WIN32)
  # Fully static console programs: no DLL needed beside them. Unicode entry through GetCommandLineW.
  add_link_options(-static -static-libgcc -static-libstdc++ -s)  # stripped: symbols are not used at run time
  add_compile_definitions(UNICODE _UNICODE)
endif()

if(SCOUT_SANITIZE)
  add_compile_options(-fsanitize=${SCOUT_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${SCOUT_SANITIZE})
endif()

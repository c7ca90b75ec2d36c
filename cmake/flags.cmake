# Warnings, sanitizers and static linking.
function(scout_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

if(WIN32)
  # Fully static console programs: no DLL needed beside them. Unicode entry through GetCommandLineW.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(UNICODE _UNICODE)
endif()

if(SCOUT_SANITIZE)
  add_compile_options(-fsanitize=${SCOUT_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${SCOUT_SANITIZE})
endif()

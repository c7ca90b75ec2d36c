# The fuzz build: every library instrumented for libFuzzer with address and undefined-behaviour checks;
# the fuzz targets under tests/fuzz link the fuzzer's own main.
option(SCOUT_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(SCOUT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "SCOUT_FUZZ needs clang (the fuzz preset uses clang++-16)")
  endif()
  # libstdc++ 12 offers <expected> only when __cpp_concepts is at least 202002, which clang 16 does not
  # advertise although it implements everything <expected> relies on; raising the macro makes it visible.
  add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L)
  # Lets the code skip checks no fuzzer can pass (a log entry's keyed hash), to reach what lies behind them.
  add_compile_definitions(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()

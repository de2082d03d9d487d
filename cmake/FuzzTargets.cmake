# The fuzz targets need clang's libFuzzer and sanitizers while the suite builds with the
# system compiler: a small clang build of just those targets beside the main one, built with
# it, and a short bounded run of each as a test. MLW_FUZZ=ON is that inner build itself.
option(MLW_FUZZ_TARGETS "Build the fuzz targets with clang beside the main build and run each briefly as a test" ON)
if(MLW_FUZZ OR NOT MLW_FUZZ_TARGETS)
  return()
endif()
find_program(MLW_CLANGXX clang++)
find_program(MLW_CLANG clang)
if(NOT MLW_CLANGXX OR NOT MLW_CLANG)
  message(WARNING "clang not found: the fuzz targets are not built (scripts/install-deps installs it)")
  return()
endif()

include(ExternalProject)
set(fuzz_build ${CMAKE_BINARY_DIR}/fuzz-build)
set(fuzz_targets stream_request_fuzz id3_fuzzer)
set(fuzz_args -DCMAKE_C_COMPILER=${MLW_CLANG} -DCMAKE_CXX_COMPILER=${MLW_CLANGXX}
              -DCMAKE_BUILD_TYPE=Release -DMLW_FUZZ=ON -DMLW_BUILD_BENCH=OFF -DBUILD_TESTING=OFF
              -DMLW_WERROR=${MLW_WERROR})
foreach(launcher CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER)
  if(${launcher})
    list(APPEND fuzz_args -D${launcher}=${${launcher}})
  endif()
endforeach()
# The inner build is one job of the outer one, which cannot share its job limit with it
# (Ninja has no job server here): it runs its own compilers one at a time, so a build at -j N
# never runs more than N at once.
set(MLW_FUZZ_JOBS 1 CACHE STRING "Compilers the inner fuzz build runs at once")
ExternalProject_Add(mlw_fuzz_targets
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${fuzz_build}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS ${fuzz_args}
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${fuzz_build} --target ${fuzz_targets} -j ${MLW_FUZZ_JOBS}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  STEP_TARGETS build
  USES_TERMINAL_BUILD OFF)

# Each runs from its committed seeds for a few seconds; what it finds new goes to a scratch
# folder, never into the seeds. A crash, a sanitizer report or a hang fails the test.
function(mlw_fuzz_test name target seeds)
  set(scratch ${CMAKE_BINARY_DIR}/fuzz-scratch/${name})
  add_test(NAME ${name}
           COMMAND sh -c "rm -rf \"$1\" && mkdir -p \"$1\" && cd \"$1\" && exec \"$0\" -max_total_time=8 -max_len=65536 -timeout=10 -print_final_stats=1 \"$1\" \"$2\""
                   ${fuzz_build}/bin/${target} ${scratch} ${seeds})
  mlw_test_timeout(timeout 120)
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${timeout})
endfunction()
mlw_fuzz_test(stream_request_fuzz_test stream_request_fuzz ${CMAKE_SOURCE_DIR}/stream-server/fuzz/corpus)
mlw_fuzz_test(id3_fuzz_test id3_fuzzer ${CMAKE_SOURCE_DIR}/audio-info/fuzz-corpus)

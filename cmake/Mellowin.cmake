# Small helpers shared by every folder's CMakeLists.txt.

function(mlw_add_subdirectory_if_present dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# Adds every direct child folder that has a CMakeLists.txt, in name order.
function(mlw_add_child_directories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# A test's time-out only ends a test that hangs; it judges no speed. The figures the tests give
# are about what an idle machine needs, and a whole run on two busy cores (CI) takes up to
# twice as long, so every time-out is that many times its figure.
set(MLW_TEST_TIMEOUT_SCALE 2 CACHE STRING "How many times its given time-out a test may run")

# The time-out a test gets for the seconds it names (see MLW_TEST_TIMEOUT_SCALE).
function(mlw_test_timeout var seconds)
  math(EXPR scaled "${seconds} * ${MLW_TEST_TIMEOUT_SCALE}")
  set(${var} ${scaled} PARENT_SCOPE)
endfunction()

set(MLW_TEST_OPTIMIZE -O1 CACHE STRING "Optimisation of the tests' own code (not of what they test)")

# mlw_add_test(<name> SOURCES ... [LIBS ...] [QT | GUI] [SHARDS n] [TIMEOUT s] [ENV k=v ...]
#              [ALONE Suite.Case ...])
#   Plain tests get a bare test main, QT tests a QCoreApplication, GUI tests a
#   QApplication under the offscreen platform (set here, not in code, so a
#   developer can still run the binary with a visible window). Every test, and every program
#   it starts, sees only its own programs in the process table (MELLOWIN_PROCESS_SCOPE), so
#   tests that start, look for or end the suite's programs run side by side. SHARDS splits a
#   long test into n CTest tests through GoogleTest's sharding, so its cases run side by side.
#   A run whose every case skipped is shown skipped (the test main's skip code); a case
#   that skips on some machines only is named in ALONE and runs as a CTest test of its own,
#   <name>.<Case>, so its skip shows without the program's other cases hiding it.
function(mlw_add_test name)
  cmake_parse_arguments(T "QT;GUI" "TIMEOUT;SHARDS" "SOURCES;LIBS;ENV;ALONE" ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "mlw_add_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${T_SOURCES})
  set_property(GLOBAL APPEND PROPERTY MLW_TEST_TARGETS ${name})
  # A test's own code drives and judges; the code it tests keeps the build's optimisation.
  # Optimising the test code itself took nearly half of a test's compile time.
  target_compile_options(${name} PRIVATE $<$<NOT:$<CONFIG:Debug>>:${MLW_TEST_OPTIMIZE}>)
  if(T_GUI)
    target_link_libraries(${name} PRIVATE mlw_test_main_gui)
  elseif(T_QT)
    target_link_libraries(${name} PRIVATE mlw_test_main_core)
  else()
    target_link_libraries(${name} PRIVATE mlw_test_main_plain)
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    MLW_SOURCE_DIR="${CMAKE_SOURCE_DIR}" MLW_BINARY_DIR="${CMAKE_BINARY_DIR}"
    MLW_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # A test sees no mount of the machine (an iPod plugged in would give it a drive) and no
  # program but those its own run starts (a worker running elsewhere would be "running").
  set(env "MELLOWIN_AUDIO=null" "MLW_BIN_DIR=${CMAKE_BINARY_DIR}/bin" "MELLOWIN_MOUNTS=/dev/null"
      ${T_ENV})
  if(T_GUI)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  # Without the tests, the target stays (left out of the build) so that the folder's lines
  # about it still hold; nothing is registered with CTest.
  if(NOT BUILD_TESTING)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  mlw_test_timeout(T_TIMEOUT ${T_TIMEOUT})
  # The skip code is the one platform/testing/test_outcome.h gives.
  set(skip 77)
  foreach(case ${T_ALONE})
    add_test(NAME ${name}.${case} COMMAND ${name})
    set_tests_properties(${name}.${case} PROPERTIES TIMEOUT ${T_TIMEOUT} SKIP_RETURN_CODE ${skip}
      ENVIRONMENT "${env};GTEST_FILTER=${case};MELLOWIN_PROCESS_SCOPE=${name}.${case}@${CMAKE_BINARY_DIR}")
  endforeach()
  if(T_ALONE)
    string(REPLACE ";" ":" others "${T_ALONE}")
    list(APPEND env "GTEST_FILTER=-${others}")
  endif()
  if(NOT T_SHARDS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} SKIP_RETURN_CODE ${skip}
      ENVIRONMENT "${env};MELLOWIN_PROCESS_SCOPE=${name}@${CMAKE_BINARY_DIR}")
    return()
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${name}_shard${shard} COMMAND ${name})
    set_tests_properties(${name}_shard${shard} PROPERTIES TIMEOUT ${T_TIMEOUT}
      SKIP_RETURN_CODE ${skip} ENVIRONMENT
      "${env};GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${shard};MELLOWIN_PROCESS_SCOPE=${name}_shard${shard}@${CMAKE_BINARY_DIR}")
  endforeach()
endfunction()

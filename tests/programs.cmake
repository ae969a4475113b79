# Tests of the console programs. Each test runs a program as its own process in a
# temporary directory, so the test program gets the programs' paths as compile
# definitions and builds after them.
set(vexil_programs example fennick jorrel wimble ulvane)
set(program_paths)
foreach(program IN LISTS vexil_programs)
  if(NOT TARGET ${program})
    return()
  endif()
  string(TOUPPER "${program}" upper)
  list(APPEND program_paths "${upper}_PROGRAM=\"$<TARGET_FILE:${program}>\"")
endforeach()

add_executable(programs_test vexil/programs/programs_test.cpp)
target_link_libraries(programs_test PRIVATE common test_support GTest::gtest_main GTest::gmock)
target_compile_definitions(programs_test PRIVATE ${program_paths})
add_dependencies(programs_test ${vexil_programs})
gtest_discover_tests(programs_test DISCOVERY_MODE PRE_TEST
                     WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")

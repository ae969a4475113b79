# Every library of the project is declared once, in src/CMakeLists.txt, with the
# libraries it links. A library exists as soon as its sources do, so a module can be
# declared before it is written. Sources of library NAME in directory DIR are
# src/DIR/NAME.cpp and src/DIR/NAME_*.cpp; its tests are tests/DIR/NAME_test.cpp and
# tests/DIR/NAME_*_test.cpp, built into one program NAME_test.

set(VEXIL_TEST_DATA_DIR "${PROJECT_SOURCE_DIR}/tests")

function(vexil_library name dir)
  file(GLOB sources CONFIGURE_DEPENDS
       "${PROJECT_SOURCE_DIR}/src/${dir}/${name}.cpp"
       "${PROJECT_SOURCE_DIR}/src/${dir}/${name}_*.cpp")
  if(NOT sources)
    return()
  endif()
  set(target ${name})
  if(dir STREQUAL "platform")
    set(target platform_${name})
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VEXIL_TESTED_LIBRARIES "${target}|${dir}|${name}")
endfunction()

# A console program built from src/DIR/NAME.cpp.
function(vexil_program name dir)
  set(source "${PROJECT_SOURCE_DIR}/src/${dir}/${name}.cpp")
  if(NOT EXISTS "${source}")
    return()
  endif()
  add_executable(${name} "${source}")
  target_link_libraries(${name} PRIVATE ${ARGN})
endfunction()

# Called from tests/CMakeLists.txt once every library is declared.
function(vexil_add_tests)
  get_property(entries GLOBAL PROPERTY VEXIL_TESTED_LIBRARIES)
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 target)
    list(GET parts 1 dir)
    list(GET parts 2 name)
    file(GLOB tests CONFIGURE_DEPENDS
         "${PROJECT_SOURCE_DIR}/tests/${dir}/${name}_test.cpp"
         "${PROJECT_SOURCE_DIR}/tests/${dir}/${name}_*_test.cpp")
    if(NOT tests)
      continue()
    endif()
    add_executable(${target}_test ${tests})
    target_link_libraries(${target}_test PRIVATE ${target} test_support GTest::gtest_main GTest::gmock)
    target_compile_definitions(${target}_test PRIVATE VEXIL_TEST_DATA_DIR="${VEXIL_TEST_DATA_DIR}")
    gtest_discover_tests(${target}_test DISCOVERY_MODE PRE_TEST
                         WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endforeach()
endfunction()

# Every library of the project is declared once, in src/CMakeLists.txt, with the
# libraries it links. A library exists as soon as its sources do, so a module can be
# declared before it is written. Sources of library NAME in directory DIR are
# src/DIR/NAME.cpp and src/DIR/NAME_*.cpp; its tests are tests/DIR/NAME_test.cpp and
# tests/DIR/NAME_*_test.cpp, built into one program NAME_test.

set(VEXIL_TEST_DATA_DIR "${PROJECT_SOURCE_DIR}/tests")

include(GNUInstallDirs)

# Every library is installed and exported as vexil::TARGET (cmake/package.cmake), with
# the same name as an alias for a host that adds this project with add_subdirectory.
# Installed archives are named libvexil_TARGET.a, so that none shadows another
# project's libcommon.a in a shared prefix.
function(vexil_installed_library target)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME vexil_${target})
  add_library(vexil::${target} ALIAS ${target})
  install(TARGETS ${target} EXPORT vexil_targets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set_property(GLOBAL APPEND PROPERTY VEXIL_INSTALLED_LIBRARIES ${target})
endfunction()

# The include root of a library's headers: src/ in the build, include/ once installed,
# so "vexil_coding/orlint.h" is included by the same path in both.
function(vexil_public_headers target)
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>"
                                              "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
endfunction()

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
  vexil_public_headers(${target})
  target_link_libraries(${target} PUBLIC ${ARGN})
  vexil_installed_library(${target})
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

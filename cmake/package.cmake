# What `cmake --install` puts under its prefix: the public headers by their include
# paths under include/, the static libraries (the grammar's too) under lib/, and the
# CMake package under lib/cmake/vexil/, so that a host writes
#   find_package(vexil CONFIG REQUIRED)
#   target_link_libraries(host PRIVATE vexil::orlint)
# and gets every library and system library the module needs. Tests, benchmarks,
# programs and the _internal.h headers of the modules' own sources stay out.
include(CMakePackageConfigHelpers)

install(DIRECTORY "${PROJECT_SOURCE_DIR}/src/" DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h"
        PATTERN "*_internal.h" EXCLUDE
        PATTERN "programs" EXCLUDE)

set(vexil_package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/vexil")
install(EXPORT vexil_targets NAMESPACE vexil:: FILE vexilTargets.cmake
        DESTINATION "${vexil_package_dir}")
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/vexilConfig.cmake.in"
                              "${PROJECT_BINARY_DIR}/vexilConfig.cmake"
                              INSTALL_DESTINATION "${vexil_package_dir}")
install(FILES "${PROJECT_BINARY_DIR}/vexilConfig.cmake" DESTINATION "${vexil_package_dir}")

# Every installed library, for a build of only what a host links:
# scripts/build release vexil_libraries
get_property(vexil_installed_libraries GLOBAL PROPERTY VEXIL_INSTALLED_LIBRARIES)
add_custom_target(vexil_libraries DEPENDS ${vexil_installed_libraries})

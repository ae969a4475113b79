# Several processes over one data directory: a store client started many times by the
# test program, which gets its path as a compile definition.
add_executable(store_worker processes/store_worker.cpp)
target_link_libraries(store_worker PRIVATE kessim orlint)
add_executable(processes_test processes/processes_test.cpp)
target_link_libraries(processes_test PRIVATE kessim orlint test_support GTest::gtest_main
                      GTest::gmock)
target_compile_definitions(processes_test
                           PRIVATE STORE_WORKER="$<TARGET_FILE:store_worker>")
add_dependencies(processes_test store_worker)
gtest_discover_tests(processes_test DISCOVERY_MODE PRE_TEST
                     WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")

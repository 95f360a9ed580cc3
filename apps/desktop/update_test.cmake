# Tests of the update methods (update.h): settings, the last-check record and the installation
# path against an HTTPS update host on loopback.
if(NOT CORB_BUILD_TESTS)
  return()
endif()

add_executable(corbellane_update_test update_test.cpp)
target_link_libraries(corbellane_update_test PRIVATE corbellane_host corbellane_updater_testing
  GTest::gtest_main corb_warnings)
gtest_discover_tests(corbellane_update_test DISCOVERY_TIMEOUT 60)

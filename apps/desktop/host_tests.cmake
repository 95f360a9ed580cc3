# Host tests, beside the code they test: the credential store and start-up settings in-process,
# the update methods against an HTTPS update host on loopback, and everything else through the
# bridge harness as a child process. The desktop smoke test under Xvfb is
# scripts/test.d/25-host.sh.
if(NOT CORB_BUILD_TESTS)
  return()
endif()

add_executable(corbellane_host_test
  harness/engine_bridge_test.cpp
  harness/harness_test.cpp
  keychain_test.cpp
  startup_config_test.cpp
  testing/bridge_process.cpp
  testing/host_server.cpp
)
target_compile_definitions(corbellane_host_test PRIVATE
  CORB_BRIDGE_BINARY="$<TARGET_FILE:corbellane-bridge>"
  CORB_BRIDGE_METHODS_TS="${CMAKE_CURRENT_SOURCE_DIR}/frontend/src/lib/bridgeMethods.ts")
target_link_libraries(corbellane_host_test PRIVATE corbellane_host corbellane_models
  corbellane_testing PkgConfig::GIO GTest::gtest_main corb_warnings)
add_dependencies(corbellane_host_test corbellane-bridge)
# Without a session bus, so no test can reach the developer's own keyring; the Secret Service
# cases run in a private bus below instead.
gtest_discover_tests(corbellane_host_test DISCOVERY_TIMEOUT 60 TEST_FILTER "-SecretService.*"
  PROPERTIES ENVIRONMENT "DBUS_SESSION_BUS_ADDRESS=;XDG_RUNTIME_DIR=/nonexistent")

add_test(NAME host.keychain_secret_service
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/keychain_secret_service_test.sh
          $<TARGET_FILE:corbellane_host_test>)

add_test(NAME host.app_without_display
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/app_without_display_test.sh
          $<TARGET_FILE:corbellane-app>)

add_executable(corbellane_update_test update_test.cpp)
target_link_libraries(corbellane_update_test PRIVATE corbellane_host corbellane_updater_testing
  GTest::gtest_main corb_warnings)
gtest_discover_tests(corbellane_update_test DISCOVERY_TIMEOUT 60)

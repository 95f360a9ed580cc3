# The desktop host: App and its bound methods, the bridge dispatcher, the credential store, the
# window shell (GTK 3 + WebKitGTK 4.1), the program corbellane-app and the test harness
# corbellane-bridge.

set(CORB_DEFAULT_API_URL "https://books.corbellane.app/api" CACHE STRING
    "Server address used when VITE_API_URL is unset or empty")
set(CORB_DEFAULT_UPDATE_FEED_URL "" CACHE STRING "Default update feed address")
set(CORB_DEFAULT_UPDATE_PUBLIC_KEY "" CACHE STRING "Default update-signing public key")

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/build_settings.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/build_settings.h @ONLY)

# Everything of the host that needs no window.
add_library(corbellane_host STATIC
  app.cpp
  call_threads.cpp
  bridge/dispatcher.cpp
  keychain.cpp
  keychain_file.cpp
  keychain_secret_service.cpp
  paths.cpp
  update.cpp
)
target_include_directories(corbellane_host PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(corbellane_host
  PUBLIC corbellane_common corbellane_sync corbellane_updater
  PRIVATE corbellane_models PkgConfig::LIBSECRET PkgConfig::GIO OpenSSL::Crypto corb_warnings)

add_executable(corbellane-bridge harness/main.cpp)
target_link_libraries(corbellane-bridge PRIVATE corbellane_host corb_warnings)

include(${CMAKE_CURRENT_SOURCE_DIR}/shell/shell.cmake)
include(${CMAKE_CURRENT_SOURCE_DIR}/host_tests.cmake)

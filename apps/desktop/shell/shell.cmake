# The window shell and the program. The interface's built files are compiled into the binary
# as a GResource; without a built interface a small placeholder page is carried instead.

set(CORB_FRONTEND_DIST ${CMAKE_CURRENT_SOURCE_DIR}/frontend/dist)
# Seen again at every build, so a newly built interface reconfigures and is picked up.
file(GLOB_RECURSE _corb_dist_files CONFIGURE_DEPENDS LIST_DIRECTORIES false
     ${CORB_FRONTEND_DIST}/*)
if(EXISTS ${CORB_FRONTEND_DIST}/index.html)
  set(CORB_UI_DIR ${CORB_FRONTEND_DIST})
else()
  set(CORB_UI_DIR ${CMAKE_CURRENT_SOURCE_DIR}/shell/placeholder)
  message(STATUS "corbellane-app: interface not built, carrying the placeholder page")
endif()
file(GLOB_RECURSE _corb_ui_files CONFIGURE_DEPENDS LIST_DIRECTORIES false
     RELATIVE ${CORB_UI_DIR} ${CORB_UI_DIR}/*)

# Text files are stored compressed; fonts and images already are.
set(_corb_xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n")
string(APPEND _corb_xml "  <gresource prefix=\"/app/corbellane/ui\">\n")
set(_corb_ui_abs)
foreach(_f IN LISTS _corb_ui_files)
  if(_f MATCHES "\\.(html|js|mjs|css|json|svg|map|txt)$")
    set(_compress " compressed=\"true\"")
  else()
    set(_compress "")
  endif()
  string(REPLACE "&" "&amp;" _fx "${_f}")
  string(REPLACE "<" "&lt;" _fx "${_fx}")
  string(APPEND _corb_xml "    <file${_compress}>${_fx}</file>\n")
  list(APPEND _corb_ui_abs ${CORB_UI_DIR}/${_f})
endforeach()
string(APPEND _corb_xml "  </gresource>\n</gresources>\n")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/ui.gresource.xml
     CONTENT "${_corb_xml}")

find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/ui_resources.c
  COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${CORB_UI_DIR} --generate-source
          --c-name corb_ui --manual-register
          --target=${CMAKE_CURRENT_BINARY_DIR}/generated/ui_resources.c
          ${CMAKE_CURRENT_BINARY_DIR}/generated/ui.gresource.xml
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/generated/ui.gresource.xml ${_corb_ui_abs}
  COMMENT "Packing the interface into the program"
  VERBATIM)

add_library(corbellane_shell STATIC
  shell/bridge_script.cpp
  shell/bridge_transport.cpp
  shell/dialogs.cpp
  shell/frame.cpp
  shell/gtk_context.cpp
  shell/main_thread.cpp
  shell/navigation.cpp
  shell/resources.cpp
  shell/scheme.cpp
  shell/window.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/generated/ui_resources.c
)
target_link_libraries(corbellane_shell
  PUBLIC corbellane_host PkgConfig::GTK3 PkgConfig::WEBKITGTK
  PRIVATE OpenSSL::Crypto corb_warnings)

add_executable(corbellane-app main.cpp)
target_link_libraries(corbellane-app PRIVATE corbellane_shell corb_warnings)

# Installation of the desktop program (cmake --install), its Debian package (CPack) and the
# update installer that wraps the package for the program's own update path.
include(GNUInstallDirs)
set(CORB_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

if(TARGET corbellane-app)
  install(TARGETS corbellane-app RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT desktop)
endif()
install(FILES ${CORB_PACKAGING_DIR}/linux/corbellane-app.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
install(FILES ${CORB_PACKAGING_DIR}/linux/corbellane-app.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT desktop)

# One Debian package holding the desktop component only.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "corbellane")
set(CPACK_PACKAGE_VENDOR "Corbellane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Offline-first bookkeeping for small businesses")
set(CPACK_PACKAGE_DESCRIPTION
  "Corbellane keeps the books of a small business in a local store and synchronises them with\
 its accounting server whenever the server can be reached.")
set(CPACK_PACKAGE_CONTACT "Corbellane maintainers <maintainers@corbellane.invalid>")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "corbellane")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL desktop)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Tokens are kept through the Secret Service; the program runs without one, keeping none.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
include(CPack)

# cmake --build <dir> --target release-packages: the Debian package and the update installer
# "corbellane-setup-<version>.run" beside it in <dir>/packages.
set(_corb_deb_arch "")
find_program(CORB_DPKG dpkg)
if(CORB_DPKG)
  execute_process(COMMAND ${CORB_DPKG} --print-architecture OUTPUT_VARIABLE _corb_deb_arch
    OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set(_corb_deb ${CMAKE_BINARY_DIR}/packages/corbellane_${PROJECT_VERSION}_${_corb_deb_arch}.deb)
add_custom_target(release-packages
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake -G DEB
  COMMAND ${CORB_PACKAGING_DIR}/make-installer.sh ${_corb_deb}
    ${CMAKE_BINARY_DIR}/packages/corbellane-setup-${PROJECT_VERSION}.run
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Packing corbellane ${PROJECT_VERSION}: Debian package and update installer"
  VERBATIM)
if(TARGET corbellane-app)
  add_dependencies(release-packages corbellane-app)
endif()

if(CORB_BUILD_TESTS)
  add_test(NAME packaging_update_installer COMMAND ${CORB_PACKAGING_DIR}/installer_test.sh)
endif()

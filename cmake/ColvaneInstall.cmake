# cmake --install: the messenger, the service and the command-line client in bin, the desktop entry
# and its icon for the application menus, and the language files the messenger copies into a new
# user's data folder. "cpack -G DEB" in the build folder packs the same as a Debian package.
include(GNUInstallDirs)

foreach(program colvane colvane-server colvane-cli)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/data/languages/english.xml ${PROJECT_SOURCE_DIR}/data/languages/deutsch.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/colvane/languages)
# The service's content folders (smiley and background pictures).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/server/content/smilies ${PROJECT_SOURCE_DIR}/server/content/backgrounds
        DESTINATION ${CMAKE_INSTALL_DATADIR}/colvane/content)
install(FILES ${PROJECT_SOURCE_DIR}/data/colvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/colvane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME colvane)
set(CPACK_PACKAGE_VENDOR "Colvane")
set(CPACK_PACKAGE_CONTACT "Colvane developers <colvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop instant messenger with buddy list, chats, calls and file transfer")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The shared libraries the programs link (Qt, libcurl, SQLite, ...) become the package's dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window needs a platform plugin (X11, Wayland), which no library links.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)

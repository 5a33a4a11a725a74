# What `make install` puts in place and what `make package` ships: the
# program, its manual page, the README and the licence. Nothing else of the
# tree (tests, fakes, the demo player) is installed.
include(GNUInstallDirs)

install(TARGETS tunetrail RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The manual page names the release it documents, filled in from the project.
configure_file(man/tunetrail.1.in ${PROJECT_BINARY_DIR}/man/tunetrail.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/man/tunetrail.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package (`cpack -G DEB`). Its libdbus dependency is worked out
# from the binary by dpkg-shlibdeps, so it always names the library version
# the binary was linked against.
set(CPACK_GENERATOR DEB)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME tunetrail)
set(CPACK_PACKAGE_VENDOR "the tunetrail developers")
set(CPACK_PACKAGE_CONTACT "tunetrail developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "status-bar module showing the playing MPRIS media player")
set(CPACK_PACKAGE_DESCRIPTION
    "tunetrail follows the MPRIS media players on the D-Bus session bus and
writes one JSON line (text, tooltip, class playing or paused) for the
top player whenever it changes, for a status bar's custom module to show.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "tunetrail developers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

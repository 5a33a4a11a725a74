# What `make install` puts in place and what `make package` ships: the
# program, its manual page, the README and the licence. Nothing else of the
# tree (tests, fakes, the demo player) is installed.
include(GNUInstallDirs)

install(TARGETS tunetrail RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The manual page names the release it documents, filled in from the project.
configure_file(man/tunetrail.1.in ${PROJECT_BINARY_DIR}/man/tunetrail.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/man/tunetrail.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package (debian/, built by `make package`) names its version in
# debian/changelog and passes it here, with the month and year of that
# entry ("December 2026"): the package and the manual page it ships must be
# of one release, dated in one month.
if(DEFINED TUNETRAIL_DEBIAN_VERSION AND NOT TUNETRAIL_DEBIAN_VERSION STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "debian/changelog is of tunetrail ${TUNETRAIL_DEBIAN_VERSION}, "
                      "CMakeLists.txt of ${PROJECT_VERSION}: a release changes both")
endif()
if(DEFINED TUNETRAIL_DEBIAN_DATE AND NOT TUNETRAIL_DEBIAN_DATE STREQUAL TUNETRAIL_RELEASE_DATE)
  message(FATAL_ERROR "debian/changelog dates tunetrail ${PROJECT_VERSION} ${TUNETRAIL_DEBIAN_DATE}, "
                      "CMakeLists.txt ${TUNETRAIL_RELEASE_DATE}: a release changes both")
endif()

# Installing and packaging: `cmake --install` puts the utility, the simulator, their manual pages
# and the README in place; `cpack -G DEB` in the build directory makes a Debian package of them.
include(GNUInstallDirs)

# The manual pages, with the project's version filled in, compressed as installed pages are.
find_program(ZEB_GZIP gzip REQUIRED)
set(ZEB_MAN_DIR "${CMAKE_BINARY_DIR}/man")
set(ZEB_MAN_PAGES "")
foreach(page zebupgrade.1 zebdevice.1)
    configure_file("${CMAKE_SOURCE_DIR}/docs/man/${page}.in" "${ZEB_MAN_DIR}/${page}" @ONLY)
    add_custom_command(OUTPUT "${ZEB_MAN_DIR}/${page}.gz"
        COMMAND "${ZEB_GZIP}" -9 -n -k -f "${ZEB_MAN_DIR}/${page}"
        DEPENDS "${ZEB_MAN_DIR}/${page}" VERBATIM)
    list(APPEND ZEB_MAN_PAGES "${ZEB_MAN_DIR}/${page}.gz")
endforeach()

# The Debian changelog of this version, which every package's documentation carries.
set(ZEB_PACKAGE_MAINTAINER "zebupgrade maintainers <maintainers@zebupgrade.example>" CACHE STRING
    "The Debian package's maintainer")
configure_file("${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in" "${CMAKE_BINARY_DIR}/debian/changelog"
               @ONLY)
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/debian/changelog.gz"
    COMMAND "${ZEB_GZIP}" -9 -n -k -f "${CMAKE_BINARY_DIR}/debian/changelog"
    DEPENDS "${CMAKE_BINARY_DIR}/debian/changelog" VERBATIM)
add_custom_target(zebdocs ALL DEPENDS ${ZEB_MAN_PAGES} "${CMAKE_BINARY_DIR}/debian/changelog.gz")

install(TARGETS zebupgrade zebdevice RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES ${ZEB_MAN_PAGES} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${CMAKE_SOURCE_DIR}/README.md" "${CMAKE_CURRENT_LIST_DIR}/debian/copyright"
              "${CMAKE_BINARY_DIR}/debian/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# The Debian package: its dependencies are computed from the installed binaries, and its
# post-install step lets every user bind the TFTP port (cmake/debian/postinst).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zebupgrade)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEB_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libcap2-bin)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_CURRENT_LIST_DIR}/debian/postinst")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware upgrade utility for ZEB LAN voice devices")
# The summary is the description's first line; CPack indents the rest, and an empty line
# separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "zebupgrade installs the firmware it carries on a ZEB analog telephone adapter
or IP handset on the local network. It reads the device's status page over
HTTP (with Digest authentication), serves the image from its own TFTP server
and checks the version the device reports afterwards. Its dialogs are drawn
in the terminal.

The package also holds zebdevice, a device simulator for trying the utility
without hardware.")
include(CPack)

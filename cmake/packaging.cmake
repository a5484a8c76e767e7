# `cpack -G DEB` in a build folder makes a Debian package of what the install
# rules install, under /usr. The package's name, version and summary are the
# project's own; the libraries it needs are named by dpkg-shlibdeps.
set(VCAREDIT_PACKAGE_MAINTAINER "vcaredit developers <vcaredit@users.noreply.github.com>"
  CACHE STRING "Maintainer named in the Debian package and its changelog")

# The copyright file in the machine-readable form Debian reads, with the
# licence text of LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE VCAREDIT_LICENSE_TEXT)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${VCAREDIT_LICENSE_TEXT}")
set(VCAREDIT_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" VCAREDIT_LICENSE_BODY
  "${VCAREDIT_LICENSE_TEXT}")
string(STRIP "${VCAREDIT_LICENSE_BODY}" VCAREDIT_LICENSE_BODY)
string(REPLACE "\n\n" "\n.\n" VCAREDIT_LICENSE_BODY "${VCAREDIT_LICENSE_BODY}")
string(REPLACE "\n" "\n " VCAREDIT_LICENSE_BODY "${VCAREDIT_LICENSE_BODY}")
file(WRITE ${PROJECT_BINARY_DIR}/packaging/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${VCAREDIT_COPYRIGHT_HOLDER}
License: Expat
 ${VCAREDIT_LICENSE_BODY}
")

# The changelog, one entry for the version being built, dated with the
# release day.
execute_process(COMMAND date -u -R -d "${VCAREDIT_RELEASE_DATE}"
  OUTPUT_VARIABLE VCAREDIT_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
file(WRITE ${PROJECT_BINARY_DIR}/packaging/changelog
"${PROJECT_NAME} (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${VCAREDIT_PACKAGE_MAINTAINER}  ${VCAREDIT_RELEASE_DATE_RFC2822}
")
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${VCAREDIT_GZIP} -9nkf ${PROJECT_BINARY_DIR}/packaging/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(vcaredit_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright
  ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "vcaredit developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "vcaredit changes the money that the companies hold in a save file of the
game Velcaro: the player's own company and its three rivals. Open a save
file, pick a company on its tab, type an amount between 0 and 99999999 and
write the file back.

Before every write the file as it lies on disk is copied to a backup beside
it. Only the four money fields are read and written; a write that fails
leaves the old file as it was. The program's texts are Japanese.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VCAREDIT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps cannot see them: Qt's window-system
# plugins (X11 and Wayland), the Japanese font the windows are laid out for, and Qt's own
# Japanese texts (its buttons and file dialog).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-wayland, fonts-ipafont-gothic, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

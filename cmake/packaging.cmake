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
# Each package has its own documentation folder with both files.
foreach(package vcaredit vcaredit-cli)
  install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright
    ${PROJECT_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${package})
endforeach()

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "vcaredit developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

# Two packages from one build: a script author may want the command-line tool
# alone, without Qt Widgets, the fonts and the translations.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL vcaredit vcaredit-cli)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VCAREDIT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Each package's description below starts with its own synopsis line. CPack
# would put the one shared summary before it unless that summary is CPack's
# own placeholder, so it is set to exactly that.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")

set(CPACK_DEBIAN_VCAREDIT-CLI_PACKAGE_NAME vcaredit-cli)
set(CPACK_COMPONENT_VCAREDIT-CLI_DESCRIPTION
  "Command-line money editor for Velcaro save files
vcaredit-cli shows and sets the money that the companies hold in save files
of the game Velcaro, the player's own company and its three rivals, for
scripts and terminals: many saves per call, and JSON output on request. It
lists and restores the backup copies kept before each write.

Before every write the file as it lies on disk is copied to a backup beside
it, and to a history of copies. Only the four money fields are read and
written; a write that fails leaves the old file as it was. Its messages are
Japanese.

This package holds the program vcaredit-cli and its manual page. The window
editor is in the package vcaredit.")

set(CPACK_DEBIAN_VCAREDIT_PACKAGE_NAME vcaredit)
set(CPACK_COMPONENT_VCAREDIT_DESCRIPTION
  "${PROJECT_DESCRIPTION}
vcaredit changes the money that the companies hold in a save file of the
game Velcaro: the player's own company and its three rivals. Open a save
file, pick a company on its tab, type an amount between 0 and 99999999 and
write the file back.

Before every write the file as it lies on disk is copied to a backup beside
it. Only the four money fields are read and written; a write that fails
leaves the old file as it was. The program's texts are Japanese.

This package holds the window editor vcaredit with its help, desktop entry,
icons, AppStream metainfo, the MIME type of save files and its manual page.
The command-line tool is in the package vcaredit-cli, which it depends on.")
# Loaded at run time, so dpkg-shlibdeps cannot see them: Qt's window-system
# plugins (X11 and Wayland), the Japanese font the windows are laid out for,
# and Qt's own Japanese texts (its buttons and file dialog).
set(CPACK_DEBIAN_VCAREDIT_PACKAGE_DEPENDS
  "vcaredit-cli (= ${PROJECT_VERSION}), qt6-qpa-plugins, qt6-wayland, fonts-ipafont-gothic, qt6-translations-l10n")

include(CPack)

# What `cmake --install` puts where. The tree keeps its parts relative to one
# another (the help viewer finds the help file from the executable's folder),
# so an installed tree may be moved as a whole. Each file belongs to one of two
# components, which the packaging makes into two packages: `vcaredit-cli` (the
# command-line tool and its manual) and `vcaredit` (the window and all that
# comes with it).
set(VCAREDIT_DESKTOP_ID io.github.vcaredit.Vcaredit)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME vcaredit)

install(TARGETS vcaredit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT vcaredit)
install(FILES ${PROJECT_SOURCE_DIR}/resources/VCAREDIT.hlp
  DESTINATION ${CMAKE_INSTALL_DATADIR}/vcaredit COMPONENT vcaredit)

# Desktop integration: the entry, the theme icons, the AppStream metainfo and
# the file type of the save files.
install(FILES ${PROJECT_SOURCE_DIR}/resources/${VCAREDIT_DESKTOP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# tools/make_icon.py draws them all from one shape.
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES
    ${PROJECT_SOURCE_DIR}/resources/icons/hicolor/${size}x${size}/apps/${VCAREDIT_DESKTOP_ID}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES
  ${PROJECT_SOURCE_DIR}/resources/icons/hicolor/scalable/apps/${VCAREDIT_DESKTOP_ID}.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
configure_file(${PROJECT_SOURCE_DIR}/resources/${VCAREDIT_DESKTOP_ID}.metainfo.xml.in
  ${PROJECT_BINARY_DIR}/resources/${VCAREDIT_DESKTOP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/resources/${VCAREDIT_DESKTOP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/resources/${VCAREDIT_DESKTOP_ID}.mime.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
  RENAME ${VCAREDIT_DESKTOP_ID}.xml)

# Every page in resources/man, named NAME.SECTION, goes to its section,
# compressed without name or time stamp so that the same page gives the same
# bytes.
find_program(VCAREDIT_GZIP gzip REQUIRED)
file(GLOB VCAREDIT_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/man/*.[1-8])
set(VCAREDIT_MAN_PAGES_GZ)
foreach(page IN LISTS VCAREDIT_MAN_PAGES)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE "^.*\\.([1-8])$" "\\1" section ${name})
  set(built ${PROJECT_BINARY_DIR}/man/${name})
  configure_file(${page} ${built} @ONLY)
  add_custom_command(OUTPUT ${built}.gz
    COMMAND ${VCAREDIT_GZIP} -9nkf ${built}
    DEPENDS ${built}
    COMMENT "Compressing man page ${name}"
    VERBATIM)
  list(APPEND VCAREDIT_MAN_PAGES_GZ ${built}.gz)
  if(name MATCHES "^vcaredit-cli\\.")
    set(component vcaredit-cli)
  else()
    set(component vcaredit)
  endif()
  install(FILES ${built}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
    COMPONENT ${component})
endforeach()
add_custom_target(vcaredit_man_pages ALL DEPENDS ${VCAREDIT_MAN_PAGES_GZ})

# The command-line tool; its man page is one of the pages above.
install(TARGETS vcaredit-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT vcaredit-cli)

# Its bash completion, where bash-completion looks for it (its completionsdir,
# taken relative to bash-completion's own prefix so that the tree stays
# relocatable), else in the usual place.
set(VCAREDIT_BASH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_get_variable(VCAREDIT_BASH_COMPLETION_PREFIX bash-completion prefix)
  pkg_get_variable(VCAREDIT_BASH_COMPLETION_FOUND_DIR bash-completion completionsdir)
  if(VCAREDIT_BASH_COMPLETION_PREFIX AND VCAREDIT_BASH_COMPLETION_FOUND_DIR)
    file(RELATIVE_PATH VCAREDIT_BASH_COMPLETION_RELATIVE "${VCAREDIT_BASH_COMPLETION_PREFIX}"
      "${VCAREDIT_BASH_COMPLETION_FOUND_DIR}")
    if(NOT VCAREDIT_BASH_COMPLETION_RELATIVE MATCHES "^\\.\\.")
      set(VCAREDIT_BASH_COMPLETION_DIR "${VCAREDIT_BASH_COMPLETION_RELATIVE}")
    endif()
  endif()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/cli/completion/vcaredit-cli
  DESTINATION ${VCAREDIT_BASH_COMPLETION_DIR} COMPONENT vcaredit-cli)

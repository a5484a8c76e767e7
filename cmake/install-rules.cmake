# What `cmake --install` puts where. The help viewer looks for the help file
# beside the executable first, then in the data folder below.
install(TARGETS vcaredit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/resources/VCAREDIT.hlp
  DESTINATION ${CMAKE_INSTALL_DATADIR}/vcaredit)
install(FILES ${PROJECT_SOURCE_DIR}/resources/io.github.vcaredit.Vcaredit.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/vcaredit.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps
  RENAME io.github.vcaredit.Vcaredit.png)

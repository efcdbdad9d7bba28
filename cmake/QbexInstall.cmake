# Desktop integration: a menu entry and the application icon in the freedesktop icon theme.
# Windows and macOS take the icon from the executable or bundle instead.
if(UNIX AND NOT APPLE)
  include(GNUInstallDirs)
  get_filename_component(QBEX_RESOURCES_DIR "${CMAKE_CURRENT_LIST_DIR}/../resources" ABSOLUTE)

  install(FILES "${QBEX_RESOURCES_DIR}/qbex.desktop"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
  # The menu entry names its icon "qbex"; the scalable folder serves every size a desktop asks for.
  install(FILES "${QBEX_RESOURCES_DIR}/icons/132-large.svg"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
          RENAME qbex.svg)
endif()

# Desktop integration on Linux and the BSDs: the menu entry, the AppStream description,
# the manual page and the application icon in the sizes of the freedesktop icon theme.
# Windows and macOS take the icon from the executable or bundle instead.
# The help page as the program carries it, for when no server is at hand: the reference
# server's page without its PHP header, beside the program in the build tree
# (build/help/) and under share/qbex once installed.
set(QBEX_HELP_SOURCE "${CMAKE_CURRENT_LIST_DIR}/../server/public/onlinehelp/qbex_help.php")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QBEX_HELP_SOURCE}")
file(READ "${QBEX_HELP_SOURCE}" QBEX_HELP_PAGE)
string(REGEX REPLACE "^<\\?php.*\\?>\n" "" QBEX_HELP_PAGE "${QBEX_HELP_PAGE}")
file(WRITE "${CMAKE_BINARY_DIR}/help/qbex_help.html" "${QBEX_HELP_PAGE}")

if(UNIX AND NOT APPLE)
  include(GNUInstallDirs)
  install(FILES "${CMAKE_BINARY_DIR}/help/qbex_help.html" DESTINATION "${CMAKE_INSTALL_DATADIR}/qbex")
  get_filename_component(QBEX_RESOURCES_DIR "${CMAKE_CURRENT_LIST_DIR}/../resources" ABSOLUTE)
  # The menu entry, the AppStream file and the icon share the application's id.
  set(QBEX_APP_ID org.kolv.qbex)

  install(FILES "${QBEX_RESOURCES_DIR}/${QBEX_APP_ID}.desktop"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
  install(FILES "${QBEX_RESOURCES_DIR}/${QBEX_APP_ID}.metainfo.xml"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

  # Manual pages are installed compressed, as man expects them on Debian.
  set(QBEX_MAN_PAGE "${CMAKE_BINARY_DIR}/man/qbex.1.gz")
  add_custom_command(OUTPUT "${QBEX_MAN_PAGE}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/man"
    COMMAND ${CMAKE_COMMAND} -E copy "${QBEX_RESOURCES_DIR}/qbex.1" "${CMAKE_BINARY_DIR}/man/qbex.1"
    COMMAND gzip -9 -n -f "${CMAKE_BINARY_DIR}/man/qbex.1"
    DEPENDS "${QBEX_RESOURCES_DIR}/qbex.1"
    COMMENT "Compressing the manual page" VERBATIM)
  add_custom_target(qbex_manpage ALL DEPENDS "${QBEX_MAN_PAGE}")
  install(FILES "${QBEX_MAN_PAGE}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

  install(FILES "${QBEX_RESOURCES_DIR}/icons/application-large.svg"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
          RENAME "${QBEX_APP_ID}.svg")
  # Fixed sizes for the desktops and menus that do not scale the SVG themselves. The small
  # drawing is made for 16 to 32 pixels, the detailed one for larger sizes.
  find_program(QBEX_RSVG_CONVERT rsvg-convert)
  if(QBEX_RSVG_CONVERT)
    set(QBEX_ICON_FILES)
    foreach(size 16 22 24 32 48 64 128 256)
      if(size LESS 48)
        set(artwork "${QBEX_RESOURCES_DIR}/icons/application.svg")
      else()
        set(artwork "${QBEX_RESOURCES_DIR}/icons/application-large.svg")
      endif()
      set(folder "${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps")
      add_custom_command(OUTPUT "${folder}/${QBEX_APP_ID}.png"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${folder}"
        COMMAND ${QBEX_RSVG_CONVERT} --width=${size} --height=${size} --output "${folder}/${QBEX_APP_ID}.png" "${artwork}"
        DEPENDS "${artwork}" VERBATIM)
      list(APPEND QBEX_ICON_FILES "${folder}/${QBEX_APP_ID}.png")
      install(FILES "${folder}/${QBEX_APP_ID}.png" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
    endforeach()
    add_custom_target(qbex_icons ALL DEPENDS ${QBEX_ICON_FILES})
  else()
    message(WARNING "rsvg-convert (Debian package librsvg2-bin) not found: only the scalable icon is installed")
  endif()
endif()

# Shell completion: bash-completion loads its files on demand by the command's name; zsh
# reads the folder of its distribution's package for a prefix of /usr, site-functions
# otherwise.
if(UNIX)
  include(GNUInstallDirs)
  get_filename_component(QBEX_COMPLETION_DIR "${CMAKE_CURRENT_LIST_DIR}/../resources/completion" ABSOLUTE)
  install(FILES "${QBEX_COMPLETION_DIR}/qbex.bash"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" RENAME qbex)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(QBEX_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions")
  else()
    set(QBEX_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/zsh/site-functions")
  endif()
  install(FILES "${QBEX_COMPLETION_DIR}/_qbex" DESTINATION "${QBEX_ZSH_COMPLETION_DIR}")
endif()

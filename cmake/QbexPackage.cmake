# The Debian package: `cpack -G DEB` in a build folder (scripts/package.sh does it all).
# dpkg-shlibdeps finds the libraries the program links; Qt's plugins are loaded at run
# time, so the SVG support (icons) and the platform plugins are named by hand. The digest
# library (libxxhash0) is linked and found by dpkg-shlibdeps too; it is named as well, so
# that the package says what its verification needs even where that finds nothing.
set(CPACK_PACKAGE_NAME qbex)
set(CPACK_PACKAGE_VENDOR KOLV)
set(CPACK_PACKAGE_CONTACT "KOLV")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "upload files to a web server, resuming where a transfer stopped")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "The Tavrenholt File Upload Utility uploads a queue of local files to an intranet server,\n"
    "block by block, with per-file and total progress, transfer rate and remaining time.\n"
    "An upload can be paused and resumed at the exact byte, also after the program was closed.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, qt6-qpa-plugins, libxxhash0, libsecret-1-0")
# libxxhash0 is the digest that proves the server's copy.
# libsecret is loaded by QtKeychain at run time, which declares no dependency on it.
# Recommended: Qt's own texts (message box buttons, the file dialog) in the user's
# language, and a Secret Service to keep passwords in.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, gnome-keyring | keepassxc | kwalletmanager")
include(CPack)

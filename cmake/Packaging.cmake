# A Debian package of the desktop program and the terminal front end:
#   cmake --build build && (cd build && cpack -G DEB)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Korvane Developers")
set(CPACK_PACKAGE_CONTACT "Korvane Developers <dev@korvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Batch recompression of JPEG photographs")
set(CPACK_PACKAGE_DESCRIPTION
    "Korvane recompresses a folder of JPEG photographs in one batch, optionally\n\
resizing them with a Lanczos-3 filter, turning them and including subfolders.\n\
It keeps the Exif block and the modification times. The package holds the\n\
desktop program (korvane) and a command-line front end (korvane-batch).")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
# Library dependencies come from dpkg-shlibdeps; the Qt platform plugins are
# loaded at run time and so are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The dialog's texts are Korean; any font with Hangul serves. Qt's own
# texts (the folder chooser) come in the user's language from Qt's catalogues.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-nanum | fonts-noto-cjk, qt6-translations-l10n")

include(CPack)

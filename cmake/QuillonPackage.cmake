# `make package`: a Debian package of the installed tree, written to
# build/quillon_<version>_<arch>.deb. Its Depends are computed by
# dpkg-shlibdeps from the shared libraries the programs link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quillon developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sun Raster image translator, converter and settings tool")
set(CPACK_PACKAGE_DESCRIPTION
"Quillon is a translator add-on that converts Sun Raster images (depth 1, 8
grey, 8 colour-mapped, 24 and 32 with alpha; plain or byte-encoded) to and
from translator bitmap streams in any of 19 colour spaces, with a small
platform layer of its own.
.
The package holds the add-on, the command-line converter quillon-translate,
which also reads and writes PNG, PNM and PAM, JPEG and TIFF images, and
Quillon, the settings application, which chooses the colour space and the
encoding of the images the add-on writes.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quillon maintainers <maintainers@users.noreply.c-seed-f108d02a.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The platform and toolkit libraries are private to this package, so it
# offers no shlibs for others; dpkg-shlibdeps finds them in the staged tree
# through the programs' $ORIGIN RPATHs.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)

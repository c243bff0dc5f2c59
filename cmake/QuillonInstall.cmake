# Where `make install` and the package put things, under the prefix:
#
#   bin/quillon-translate, bin/Quillon
#   lib/quillon/libquillon-platform.so, lib/quillon/libquillon-toolkit.so
#   lib/quillon/translators/Quillon.so
#   lib/quillon/codecs/libquillon-codec-png.so, -jpeg.so, -tiff.so
#   share/man/man1, share/bash-completion/completions, share/applications,
#   share/icons/hicolor/scalable/apps, share/doc/quillon
#
# The libraries are private to the programs, so they live in a folder of
# their own and are found through RPATHs relative to the file that needs
# them: an installed tree works wherever it is unpacked, with no
# LD_LIBRARY_PATH and no ldconfig.
include(GNUInstallDirs)

set(QUILLON_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/quillon)
set(QUILLON_INSTALL_ADDONDIR ${QUILLON_INSTALL_LIBDIR}/translators)
set(QUILLON_INSTALL_CODECDIR ${QUILLON_INSTALL_LIBDIR}/codecs)
set(QUILLON_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/quillon)

# The relative path from one install folder to another, as seen from the
# files in the first. Both must be relative to the prefix for the tree to
# move as one.
function(quillon_relative_dir from to out)
  foreach(dir ${from} ${to})
    if(IS_ABSOLUTE ${dir})
      message(FATAL_ERROR "install folder ${dir} must be relative to the prefix, "
        "or the installed programs cannot find their libraries")
    endif()
  endforeach()
  file(RELATIVE_PATH relative /prefix/${from} /prefix/${to})
  string(REGEX REPLACE "/$" "" relative "${relative}")
  if(relative STREQUAL "")
    set(relative .)
  endif()
  set(${out} ${relative} PARENT_SCOPE)
endfunction()

quillon_relative_dir(${CMAKE_INSTALL_BINDIR} ${QUILLON_INSTALL_LIBDIR} QUILLON_BIN_TO_LIB)
quillon_relative_dir(${CMAKE_INSTALL_BINDIR} ${QUILLON_INSTALL_ADDONDIR} QUILLON_BIN_TO_ADDONS)
quillon_relative_dir(${QUILLON_INSTALL_ADDONDIR} ${QUILLON_INSTALL_LIBDIR} QUILLON_ADDONS_TO_LIB)
quillon_relative_dir(${CMAKE_INSTALL_BINDIR} ${QUILLON_INSTALL_CODECDIR} QUILLON_BIN_TO_CODECS)
quillon_relative_dir(${QUILLON_INSTALL_CODECDIR} ${QUILLON_INSTALL_LIBDIR} QUILLON_CODECS_TO_LIB)

# The RPATHs of the installed files (the build tree keeps "$ORIGIN", where
# everything sits side by side).
set(QUILLON_PROGRAM_INSTALL_RPATH "$ORIGIN/${QUILLON_BIN_TO_LIB}")
set(QUILLON_ADDON_INSTALL_RPATH "$ORIGIN/${QUILLON_ADDONS_TO_LIB}")
set(QUILLON_CODEC_INSTALL_RPATH "$ORIGIN/${QUILLON_CODECS_TO_LIB}")
set(QUILLON_LIBRARY_INSTALL_RPATH "$ORIGIN")

# Where `make install` and the package put things, under the prefix:
#
#   bin/quillon-translate, bin/Quillon: links to the programs in lib/quillon
#   lib/quillon/quillon-translate, lib/quillon/Quillon
#   lib/quillon/libquillon-platform.so, lib/quillon/libquillon-toolkit.so
#   lib/quillon/translators/Quillon.so
#   lib/quillon/codecs/libquillon-codec-png.so, -jpeg.so, -tiff.so
#   share/man/man1, share/bash-completion/completions, share/applications,
#   share/icons/hicolor/scalable/apps, share/doc/quillon
#
# The libraries are private to the programs, so they live in a folder of
# their own and are found relative to the file that needs them: an
# installed tree works wherever it is unpacked, with no LD_LIBRARY_PATH and
# no ldconfig. The programs sit beside the platform library, as in the
# build tree, and name it by its path from themselves (see
# platform/CMakeLists.txt); the links in bin lead there, and the kernel
# gives a program its place with the links resolved.
include(GNUInstallDirs)

set(QUILLON_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/quillon)
set(QUILLON_INSTALL_PROGRAMDIR ${QUILLON_INSTALL_LIBDIR})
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

quillon_relative_dir(${CMAKE_INSTALL_BINDIR} ${QUILLON_INSTALL_PROGRAMDIR} QUILLON_BIN_TO_PROGRAMS)
quillon_relative_dir(${QUILLON_INSTALL_PROGRAMDIR} ${QUILLON_INSTALL_ADDONDIR}
  QUILLON_PROGRAM_TO_ADDONS)
quillon_relative_dir(${QUILLON_INSTALL_ADDONDIR} ${QUILLON_INSTALL_LIBDIR} QUILLON_ADDONS_TO_LIB)
quillon_relative_dir(${QUILLON_INSTALL_PROGRAMDIR} ${QUILLON_INSTALL_CODECDIR}
  QUILLON_PROGRAM_TO_CODECS)
quillon_relative_dir(${QUILLON_INSTALL_CODECDIR} ${QUILLON_INSTALL_LIBDIR} QUILLON_CODECS_TO_LIB)

# The RPATHs of the installed files (the build tree keeps "$ORIGIN", where
# everything sits side by side). The programs have none: they name the
# platform library by its path, and any RUNPATH would have the loader look
# for the C library in its folders before the system's.
set(QUILLON_ADDON_INSTALL_RPATH "$ORIGIN/${QUILLON_ADDONS_TO_LIB}")
set(QUILLON_CODEC_INSTALL_RPATH "$ORIGIN/${QUILLON_CODECS_TO_LIB}")
set(QUILLON_LIBRARY_INSTALL_RPATH "$ORIGIN")

# A program: linked against the platform library under its path from the
# program, installed beside it, with a relative link in bin. Where /proc is
# missing the loader cannot expand $ORIGIN and leaves the library out; the
# program's undefined symbols are made weak after the link so that it still
# starts, and platform/programs/find_platform.c then starts it again with
# its folder in LD_ORIGIN_PATH.
function(quillon_program target)
  target_link_libraries(${target} PRIVATE quillon-platform-for-programs)
  target_compile_definitions(${target} PRIVATE QUILLON_PLATFORM_BY_ORIGIN=1)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/programs/find_platform.c)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND quillon_weak_undefined $<TARGET_FILE:${target}> VERBATIM)
  add_dependencies(${target} quillon_weak_undefined)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
    ${PROJECT_BINARY_DIR}/platform/weak_undefined)
  set_target_properties(${target} PROPERTIES SKIP_BUILD_RPATH ON INSTALL_RPATH "")
  install(TARGETS ${target} RUNTIME DESTINATION ${QUILLON_INSTALL_PROGRAMDIR})
  get_target_property(name ${target} OUTPUT_NAME)
  install(CODE "
    set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${bin}\")
    message(STATUS \"Installing: \${bin}/${name} -> ${QUILLON_BIN_TO_PROGRAMS}/${name}\")
    file(CREATE_LINK \"${QUILLON_BIN_TO_PROGRAMS}/${name}\" \"\${bin}/${name}\" SYMBOLIC)")
endfunction()

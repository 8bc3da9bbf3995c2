# What `cmake --install` puts where, relative to the prefix (GNUInstallDirs, so
# the tree can be installed under any prefix and moved with it):
#
#   bin/brimvale
#   <libdir>/brimvale/                      the window module (see below)
#   share/applications/com.tarnholt.brimvale.desktop
#   share/metainfo/com.tarnholt.brimvale.metainfo.xml
#   share/icons/hicolor/{32x32,128x128,128x128@2}/apps/com.tarnholt.brimvale.png
#   share/man/man1/brimvale.1.gz            when scdoc is found
#   share/bash-completion/completions/brimvale
#   share/doc/brimvale/                     copyright, changelog, monitoring guide
#   share/doc/brimvale/examples/            systemd units, their environment file,
#                                           Prometheus alert rules
#
# Included by the top-level CMakeLists.txt after app/ (target `brimvale`).
set(BRIMVALE_APP_ID com.tarnholt.brimvale)

install(TARGETS brimvale RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# ---- The window module -------------------------------------------------------
# The window is the shared module brimvale-window.so (cmake/gui.cmake), which the
# program loads only when the window opens. It goes into
# BRIMVALE_INSTALL_MODULEDIR; the program finds it in
# BRIMVALE_MODULEDIR_FROM_BINDIR relative to its own folder (both set in the
# top-level CMakeLists.txt), never at an absolute path. The package's
# dependencies follow by themselves: CPack runs dpkg-shlibdeps on every
# installed shared object, so GTK and WebKitGTK come from the module.
# Not executable, as Debian wants shared objects.
if(TARGET brimvale_window)
  install(TARGETS brimvale_window LIBRARY DESTINATION ${BRIMVALE_INSTALL_MODULEDIR}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()

# Desktop integration. The identifier is the one the window gives GTK
# (g_set_prgname), so desktops match the window to this entry and icon.
install(FILES data/${BRIMVALE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/${BRIMVALE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size_dir_file IN ITEMS "32x32;32x32.png" "128x128;128x128.png" "128x128@2;128x128@2x.png")
  list(GET size_dir_file 0 size_dir)
  list(GET size_dir_file 1 file)
  install(
    FILES icons/${file}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size_dir}/apps
    RENAME ${BRIMVALE_APP_ID}.png)
endforeach()

install(
  FILES data/brimvale.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME brimvale)

# The manual page, built from its scdoc source; compressed as Debian wants it.
find_program(SCDOC_EXECUTABLE scdoc)
find_program(GZIP_EXECUTABLE gzip)
if(SCDOC_EXECUTABLE AND GZIP_EXECUTABLE)
  set(BRIMVALE_MANPAGE ${CMAKE_BINARY_DIR}/brimvale.1.gz)
  add_custom_command(
    OUTPUT ${BRIMVALE_MANPAGE}
    COMMAND ${CMAKE_COMMAND} -DSCDOC=${SCDOC_EXECUTABLE} -DGZIP=${GZIP_EXECUTABLE}
            -DIN=${PROJECT_SOURCE_DIR}/data/brimvale.1.scd -DOUT=${BRIMVALE_MANPAGE} -P
            ${PROJECT_SOURCE_DIR}/cmake/gzip_output.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/data/brimvale.1.scd ${PROJECT_SOURCE_DIR}/cmake/gzip_output.cmake
    COMMENT "Building the manual page brimvale(1)"
    VERBATIM)
  add_custom_target(brimvale_manpage ALL DEPENDS ${BRIMVALE_MANPAGE})
  install(FILES ${BRIMVALE_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(STATUS "scdoc or gzip not found: the manual page brimvale(1) is neither built nor installed")
endif()

# Documentation and the examples of docs/monitoring.md.
if(GZIP_EXECUTABLE)
  set(BRIMVALE_CHANGELOG ${CMAKE_BINARY_DIR}/changelog.gz)
  add_custom_command(
    OUTPUT ${BRIMVALE_CHANGELOG}
    COMMAND ${CMAKE_COMMAND} -DGZIP=${GZIP_EXECUTABLE} -DIN=${PROJECT_SOURCE_DIR}/packaging/changelog
            -DOUT=${BRIMVALE_CHANGELOG} -P ${PROJECT_SOURCE_DIR}/cmake/gzip_output.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_SOURCE_DIR}/cmake/gzip_output.cmake
    VERBATIM)
  add_custom_target(brimvale_changelog ALL DEPENDS ${BRIMVALE_CHANGELOG})
  install(FILES ${BRIMVALE_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
install(FILES packaging/copyright docs/monitoring.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(
  FILES contrib/systemd/brimvale-scan.service contrib/systemd/brimvale-scan.timer contrib/systemd/brimvale-scan.env
        contrib/prometheus/brimvale-alerts.yml contrib/prometheus/brimvale-alerts.test.yml
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The manual page and the completion name exactly the options the program has.
if(BRIMVALE_TESTS)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    add_test(NAME option_docs_in_step
             COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check_option_docs.py $<TARGET_FILE:brimvale>
                     ${PROJECT_SOURCE_DIR}/data/brimvale.1.scd ${PROJECT_SOURCE_DIR}/data/brimvale.bash-completion
                     ${PROJECT_SOURCE_DIR}/README.md)
  endif()
endif()

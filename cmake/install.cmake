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
#   share/doc/brimvale/examples/            systemd units (scan, and scan with
#                                           probing), Prometheus alert rules
#   /etc/brimvale/scan.conf                 the units' configuration (a conffile
#                                           of the package); <prefix>/etc/brimvale
#                                           under any prefix other than /usr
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
  FILES contrib/systemd/brimvale-scan.service contrib/systemd/brimvale-scan.timer
        contrib/systemd/brimvale-probe.service contrib/systemd/brimvale-probe.timer
        contrib/prometheus/brimvale-alerts.yml contrib/prometheus/brimvale-alerts.test.yml
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# The units' configuration. Where is decided when installing, from the prefix
# given then: /etc beside a prefix ending in /usr (the package, where it is a
# conffile; CPack installs under <staging>/usr), else below the prefix, so that
# an install under a test prefix never writes to /etc.
set(BRIMVALE_SCAN_CONF ${PROJECT_SOURCE_DIR}/contrib/systemd/scan.conf)
install(CODE "set(BRIMVALE_SCAN_CONF [[${BRIMVALE_SCAN_CONF}]])")
install(CODE [[
  if(CMAKE_INSTALL_PREFIX MATCHES "(^|/)usr/?$")
    get_filename_component(brimvale_conf_dir "${CMAKE_INSTALL_PREFIX}/../etc/brimvale" ABSOLUTE)
  else()
    set(brimvale_conf_dir "${CMAKE_INSTALL_PREFIX}/etc/brimvale")
  endif()
  file(INSTALL "${BRIMVALE_SCAN_CONF}" DESTINATION "${brimvale_conf_dir}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
]])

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

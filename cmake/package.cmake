# The Debian package: `cpack -G DEB` in a build folder (scripts/package.sh
# configures one with Debian's hardening flags). Its dependencies come from the
# shared libraries the installed binaries link (dpkg-shlibdeps), so they follow
# the build: the window's GTK and WebKitGTK today, whatever the window module
# needs once it is one.
set(BRIMVALE_PACKAGE_MAINTAINER
    "Tarnholt <packages@tarnholt.invalid>"
    CACHE STRING "Maintainer field of the Debian package (name <address>); keep packaging/changelog in step")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brimvale)
set(CPACK_PACKAGE_VENDOR Tarnholt)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${BRIMVALE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find X.509 certificates and tell how soon each one expires")
# Extended description: lines of at most 79 characters, no empty line.
set(CPACK_PACKAGE_DESCRIPTION
    "Brimvale walks the folders you pick and, if you ask, the system trust
bundle: PEM text and bundles, DER files and PFX/PKCS#12 containers opened
with the passwords you give; on request also Java keystores, PKCS#7 bundles
and the files behind symbolic links. It merges copies of one certificate
found in several places and reports expired certificates and those due
within 30 or 90 days, SHA-1 and MD5 signatures, weak keys, missing issuers,
host names no valid certificate covers, and files that could not be read.
A desktop window drives it; `brimvale scan` does the same from a terminal, a
systemd timer or CI, and writes metrics for the Prometheus node_exporter
textfile collector. Example units and alert rules are included.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${BRIMVALE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "prometheus-node-exporter")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# /etc/brimvale/scan.conf is the administrator's: dpkg keeps their changes.
set(BRIMVALE_CONFFILES ${CMAKE_BINARY_DIR}/package-control/conffiles)
file(WRITE ${BRIMVALE_CONFFILES} "/etc/brimvale/scan.conf\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${BRIMVALE_CONFFILES})
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ
    OWNER_WRITE
    OWNER_EXECUTE
    GROUP_READ
    GROUP_EXECUTE
    WORLD_READ
    WORLD_EXECUTE)
include(CPack)

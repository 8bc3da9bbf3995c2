# The desktop window on Linux: GTK 3 + WebKitGTK 4.1, with the page assets
# (app/ui/*) and the window icon compiled in, built as the window module
# build/brimvale-window.so (installed under <libdir>/brimvale/ by
# cmake/install.cmake). The program loads it only when the window opens
# (app/src/window_loader.h), so the command line never loads GTK or WebKit.
#
# Included by app/CMakeLists.txt when the window is built: targets `brimvale`
# and `brimvale_app` exist; APP_GUI and APP_MODULE_ENTRY hold the window's
# sources.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BRIMVALE_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

set(BRIMVALE_UI_DIR ${PROJECT_SOURCE_DIR}/app/ui)
set(BRIMVALE_WINDOW_ICON ${PROJECT_SOURCE_DIR}/icons/32x32.png)
set(BRIMVALE_ASSETS_CPP ${CMAKE_CURRENT_BINARY_DIR}/brimvale_assets.cpp)

# CONFIGURE_DEPENDS: adding or removing a page file re-runs cmake, so the list
# below always matches app/ui.
file(GLOB BRIMVALE_UI_FILES CONFIGURE_DEPENDS LIST_DIRECTORIES false ${BRIMVALE_UI_DIR}/*)

add_custom_command(
  OUTPUT ${BRIMVALE_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${BRIMVALE_UI_DIR} -DICON=${BRIMVALE_WINDOW_ICON} -DOUT=${BRIMVALE_ASSETS_CPP}
          -P ${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake
  DEPENDS ${BRIMVALE_UI_FILES} ${BRIMVALE_WINDOW_ICON} ${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake
  COMMENT "Embedding the page assets"
  VERBATIM)

# The module carries its own copy of the command handler, the scan job and the
# engine (brimvale_app, brimvale_core): nothing but the C entry point of
# app/src/window_module.h crosses between it and the program.
set(BRIMVALE_WINDOW_MODULE_FILE brimvale-window.so)
add_library(brimvale_window MODULE ${APP_GUI} ${APP_MODULE_ENTRY} ${BRIMVALE_ASSETS_CPP})
target_compile_options(brimvale_window PRIVATE ${BRIMVALE_WARNINGS})
target_include_directories(brimvale_window PRIVATE ${PROJECT_SOURCE_DIR}/app/src)
target_link_libraries(brimvale_window PRIVATE brimvale_app PkgConfig::BRIMVALE_GTK)
target_compile_definitions(brimvale_window PRIVATE BRIMVALE_APP_ID="com.tarnholt.brimvale")
set_target_properties(
  brimvale_window
  PROPERTIES PREFIX ""
             OUTPUT_NAME brimvale-window
             SUFFIX ".so"
             LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
             CXX_VISIBILITY_PRESET hidden
             VISIBILITY_INLINES_HIDDEN ON)
# Exports the entry point only; every symbol it needs resolved at link time
# (nothing is expected from the program).
target_link_options(brimvale_window PRIVATE LINKER:--exclude-libs,ALL LINKER:--no-undefined)

# The program finds the module beside itself (the build folder) or, installed,
# in BRIMVALE_MODULEDIR_FROM_BINDIR relative to its own folder. Building the
# program builds the module, so the two never drift apart in a build folder.
target_compile_definitions(brimvale_app PRIVATE BRIMVALE_WINDOW_MODULE_FILE="${BRIMVALE_WINDOW_MODULE_FILE}"
                                                BRIMVALE_MODULEDIR_FROM_BINDIR="${BRIMVALE_MODULEDIR_FROM_BINDIR}")
add_dependencies(brimvale brimvale_window)

# The desktop window on Linux: GTK 3 + WebKitGTK 4.1, with the page assets
# (app/ui/*) and the window icon compiled in. Included by app/CMakeLists.txt
# when the window is built; target `brimvale` already exists.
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

target_sources(brimvale PRIVATE ${BRIMVALE_ASSETS_CPP})
target_include_directories(brimvale PRIVATE ${PROJECT_SOURCE_DIR}/app/src)
target_link_libraries(brimvale PRIVATE PkgConfig::BRIMVALE_GTK)
target_compile_definitions(brimvale PRIVATE BRIMVALE_APP_ID="com.tarnholt.brimvale")

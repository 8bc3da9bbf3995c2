# Windows resources of brimvale.exe (included by app/CMakeLists.txt when WIN32):
# the icon group, the version information and the manifest (common controls 6).
#
# The program keeps the console subsystem for now: `brimvale scan` is a command
# line tool and the window cannot be built yet. docs/windows-shell.md says how
# the window build switches to the GUI subsystem.
enable_language(RC)

# Both carry the project version; configured into the build folder, side by side.
set(BRIMVALE_RC ${CMAKE_CURRENT_BINARY_DIR}/windows/brimvale.rc)
set(BRIMVALE_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/windows/brimvale.manifest)
configure_file(${PROJECT_SOURCE_DIR}/app/windows/brimvale.rc.in ${BRIMVALE_RC} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/app/windows/brimvale.manifest.in ${BRIMVALE_MANIFEST} @ONLY)
set(BRIMVALE_ICO ${PROJECT_SOURCE_DIR}/icons/icon.ico)

target_sources(brimvale PRIVATE ${BRIMVALE_RC})
set_property(SOURCE ${BRIMVALE_RC} APPEND PROPERTY OBJECT_DEPENDS ${BRIMVALE_MANIFEST})
if(EXISTS ${BRIMVALE_ICO})
  # A quoted path in a -D does not survive windres' call of the preprocessor,
  # so the script names "icon.ico" and finds it on the include path.
  set_property(SOURCE ${BRIMVALE_RC} APPEND PROPERTY COMPILE_DEFINITIONS BRIMVALE_HAVE_ICON)
  set_property(SOURCE ${BRIMVALE_RC} APPEND PROPERTY OBJECT_DEPENDS ${BRIMVALE_ICO})
else()
  message(WARNING "icons/icon.ico not found: brimvale.exe is built without an icon")
endif()
# windres resolves "brimvale.manifest" relative to the .rc file's folder.
set_property(SOURCE ${BRIMVALE_RC} APPEND PROPERTY INCLUDE_DIRECTORIES ${CMAKE_CURRENT_BINARY_DIR}/windows
                                                                         ${PROJECT_SOURCE_DIR}/icons)

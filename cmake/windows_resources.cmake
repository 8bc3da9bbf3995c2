# Windows resources of brimvale.exe (included by app/CMakeLists.txt when WIN32):
# the icon group, the version information and the manifest (common controls 6).
#
# The program keeps the console subsystem for now: `brimvale scan` is a command
# line tool and the window cannot be built yet. docs/windows-shell.md says how
# the window build switches to the GUI subsystem.
enable_language(RC)

set(BRIMVALE_RC ${PROJECT_SOURCE_DIR}/app/windows/brimvale.rc)
set(BRIMVALE_ICO ${PROJECT_SOURCE_DIR}/icons/icon.ico)

target_sources(brimvale PRIVATE ${BRIMVALE_RC})
set_property(SOURCE ${BRIMVALE_RC} APPEND PROPERTY OBJECT_DEPENDS
             ${PROJECT_SOURCE_DIR}/app/windows/brimvale.manifest)
if(EXISTS ${BRIMVALE_ICO})
  # A quoted path in a -D does not survive windres' call of the preprocessor,
  # so the script names "icon.ico" and finds it on the include path.
  set_property(SOURCE ${BRIMVALE_RC} APPEND PROPERTY COMPILE_DEFINITIONS BRIMVALE_HAVE_ICON)
  set_property(SOURCE ${BRIMVALE_RC} APPEND PROPERTY OBJECT_DEPENDS ${BRIMVALE_ICO})
else()
  message(WARNING "icons/icon.ico not found: brimvale.exe is built without an icon")
endif()
# windres resolves "brimvale.manifest" relative to the .rc file's folder.
set_property(SOURCE ${BRIMVALE_RC} APPEND PROPERTY INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/app/windows
                                                                         ${PROJECT_SOURCE_DIR}/icons)

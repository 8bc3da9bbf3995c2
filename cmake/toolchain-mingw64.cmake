# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX thread model,
# so std::thread and friends work), linked statically so that the programs run
# without any mingw DLL beside them. Tests run through wine:
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake -DBRIMVALE_GUI=OFF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRIMVALE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRIMVALE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRIMVALE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BRIMVALE_MINGW_PREFIX}-windres)
set(CMAKE_AR ${BRIMVALE_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${BRIMVALE_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${BRIMVALE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 API level; UNICODE so that every Win32 call we make is the wide one.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# The same for DLLs (the window module and the loader's test modules): each
# carries its own runtime, and nothing but C crosses to the program.
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Each test runs as `wine program.exe`; the caller sets WINEPREFIX and WINEDEBUG.
find_program(BRIMVALE_WINE NAMES wine wine64)
if(BRIMVALE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BRIMVALE_WINE})
endif()

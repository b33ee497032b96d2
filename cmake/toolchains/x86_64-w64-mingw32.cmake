# Windows x86-64 with Debian's MinGW-w64 cross compiler, in its POSIX
# threads flavour (g++-mingw-w64-x86-64-posix), which has std::thread. The
# programs are linked statically, so that they need no DLL beside them; the
# tests and the batch command run under wine64, in a Wine prefix of the
# build's own (PA_WINEPREFIX).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
if(NOT PA_WINEPREFIX)
  set(PA_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
endif()
set(PA_WINE /usr/lib/wine/wine64)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEPREFIX=${PA_WINEPREFIX} WINEDEBUG=-all ${PA_WINE})

# Toolchain for the Windows x64 build on a Linux machine, with Debian's
# mingw-w64 cross compilers:
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The posix thread model is the one to use: the win32 model's libstdc++ has no
# std::thread and no std::mutex. Everything is linked statically, so the two
# executables run on a bare Windows 10 or later without any DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVYNE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVYNE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVYNE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_ASM_COMPILER ${ORVYNE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_RC_COMPILER ${ORVYNE_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${ORVYNE_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${ORVYNE_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the cross sysroot only; the build's own
# dependency folder (cmake/cross_deps.cmake) adds Boost and nlohmann-json
# without putting the host's /usr/include on the path.
set(CMAKE_FIND_ROOT_PATH /usr/${ORVYNE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 is the oldest system the product supports.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

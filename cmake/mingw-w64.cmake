# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (GCC, POSIX threads). The
# libraries the game links are looked for in the Debian toolchain's own folder and in the
# prefix scripts/build-windows.sh builds them into (VOLBRAND_MINGW_PREFIX, from the cache or
# the environment), never on the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VOLBRAND_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VOLBRAND_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VOLBRAND_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VOLBRAND_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${VOLBRAND_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VOLBRAND_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT VOLBRAND_MINGW_PREFIX AND DEFINED ENV{VOLBRAND_MINGW_PREFIX})
  set(VOLBRAND_MINGW_PREFIX $ENV{VOLBRAND_MINGW_PREFIX})
endif()
set(VOLBRAND_MINGW_PREFIX "${VOLBRAND_MINGW_PREFIX}" CACHE PATH "Where the Windows libraries are installed")
# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VOLBRAND_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${VOLBRAND_MINGW_TRIPLE} ${VOLBRAND_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives, not import libraries: the programs depend on Windows' own DLLs alone. The
# libraries in the prefix are built static only; Debian's zlib comes as both.
set(ZLIB_USE_STATIC_LIBS ON)

# One self-contained executable: the C and C++ runtimes and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

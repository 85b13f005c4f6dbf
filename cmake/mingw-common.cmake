# Shared part of the MinGW-w64 toolchain files: BOARD_MINGW_TRIPLET names the target. The
# -posix compilers are used: the virtual board and the tools use std::thread and std::mutex;
# the product DLLs link that thread library statically.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${BOARD_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BOARD_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${BOARD_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${BOARD_MINGW_TRIPLET}-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/${BOARD_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Toolchain for the 64-bit Windows tree: romflashx64.dll and the x86-64 stand-ins and tools.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(BOARD_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

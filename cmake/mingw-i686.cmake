# Toolchain for the 32-bit Windows tree: boardknobs32.dll, romflashia32.dll and the i686
# stand-ins and tools.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(BOARD_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

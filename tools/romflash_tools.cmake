# Sample firmware images and capsules (Linux trees; the Windows check makes its capsule on
# Linux), and the flashing tool of this tree's width.
if(NOT WIN32)
  add_executable(fwimage fwimage_main.cpp)
  target_include_directories(fwimage PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(fwimage PRIVATE vboard CLI11::CLI11 board_warnings)
  target_compile_definitions(fwimage PRIVATE ROMFLASH_TOOLS_VERSION="${PROJECT_VERSION}")

  add_executable(mkcap mkcap_main.cpp)
  target_include_directories(mkcap PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(mkcap PRIVATE vboard CLI11::CLI11 board_warnings)
  target_compile_definitions(mkcap PRIVATE ROMFLASH_TOOLS_VERSION="${PROJECT_VERSION}")
endif()

# The tool links no part of the board: it finds the board's interface at run time in the library
# that holds it (romflash_board_link.cpp), so on Windows the same program runs beside the real
# driver library, and it is linked like a deliverable (no runtime DLL).
add_executable(romflash-tool romflash_tool_main.cpp romflash_host.cpp romflash_report.cpp
  romflash_board_data.cpp romflash_restore.cpp romflash_state.cpp romflash_checksum.cpp romflash_identity.cpp
  romflash_progress.cpp romflash_write_plan.cpp romflash_board_link.cpp romflash_json.cpp
  ${PROJECT_SOURCE_DIR}/romflash/sha256.cpp)
target_include_directories(romflash-tool PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(romflash-tool PRIVATE tools_os CLI11::CLI11 nlohmann_json::nlohmann_json
                                            board_warnings)
add_dependencies(romflash-tool ${ROMFLASH_TARGET} KVIO)
if(NOT WIN32)
  add_dependencies(romflash-tool vboard kernel32)
endif()
target_compile_definitions(romflash-tool PRIVATE ROMFLASH_TOOLS_VERSION="${PROJECT_VERSION}"
  ROMFLASH_LIBRARY_NAME="$<TARGET_FILE_NAME:${ROMFLASH_TARGET}>")

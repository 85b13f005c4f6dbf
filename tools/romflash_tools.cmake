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

add_executable(romflash-tool romflash_tool_main.cpp romflash_host.cpp romflash_report.cpp
  romflash_board_data.cpp romflash_restore.cpp romflash_state.cpp romflash_checksum.cpp romflash_identity.cpp
  romflash_progress.cpp romflash_write_plan.cpp romflash_board_file.cpp romflash_json.cpp
  ${PROJECT_SOURCE_DIR}/romflash/sha256.cpp)
target_include_directories(romflash-tool PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(romflash-tool PRIVATE vboard tools_os CLI11::CLI11 nlohmann_json::nlohmann_json
                                            board_warnings)
add_dependencies(romflash-tool ${ROMFLASH_TARGET} KVIO)
if(NOT WIN32)
  add_dependencies(romflash-tool kernel32)
endif()
target_compile_definitions(romflash-tool PRIVATE ROMFLASH_TOOLS_VERSION="${PROJECT_VERSION}"
  ROMFLASH_LIBRARY_NAME="$<TARGET_FILE_NAME:${ROMFLASH_TARGET}>")

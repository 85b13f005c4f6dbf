# Windows trees: what a released file carries. Every deliverable, the two tools, knobs' host
# library and the stand-ins get a version resource (file and product version from the project
# version), and the tools are linked like a deliverable, so the release package
# (scripts/package.sh) needs no runtime DLL. Included at the end of the top-level CMakeLists, once every target exists.

# The board model the update library serves, as the library itself exports it (FWXP_mb).
set(board_identity_source ${PROJECT_SOURCE_DIR}/romflash/exports.cpp)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${board_identity_source})
file(STRINGS ${board_identity_source} board_model_line REGEX "^char FWXP_mb\\[[0-9]+\\] = \"")
if(NOT board_model_line MATCHES "= \"([^\"]+)\"")
  message(FATAL_ERROR "no FWXP_mb initializer in ${board_identity_source}")
endif()
set(BOARD_MODEL ${CMAKE_MATCH_1})

string(REPLACE "." "," BOARD_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(board_width "64-bit")
else()
  set(board_width "32-bit")
endif()

# board_version_resource(TARGET DESCRIPTION [BOARD_MODEL model] [TEST_EQUIPMENT])
function(board_version_resource target description)
  cmake_parse_arguments(PARSE_ARGV 2 arg "TEST_EQUIPMENT" "BOARD_MODEL" "")
  get_target_property(type ${target} TYPE)
  get_target_property(output_name ${target} OUTPUT_NAME)
  if(NOT output_name)
    set(output_name ${target})
  endif()
  if(type STREQUAL "EXECUTABLE")
    set(BOARD_RC_FILETYPE VFT_APP)
    set(BOARD_RC_FILE ${output_name}.exe)
  else()
    set(BOARD_RC_FILETYPE VFT_DLL)
    set(BOARD_RC_FILE ${output_name}.dll)
  endif()
  set(BOARD_RC_INTERNAL ${output_name})
  set(BOARD_RC_DESCRIPTION "${description}")
  set(BOARD_RC_EXTRA "")
  if(arg_BOARD_MODEL)
    string(APPEND BOARD_RC_EXTRA "      VALUE \"BoardModel\", \"${arg_BOARD_MODEL}\"\n")
  endif()
  if(arg_TEST_EQUIPMENT)
    string(APPEND BOARD_RC_EXTRA
           "      VALUE \"Comments\", \"Test equipment of the virtual board: never deploy\"\n")
  endif()
  set(rc ${CMAKE_BINARY_DIR}/version/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# A program that runs on a real machine: the compiler's runtime linked in, stripped.
function(board_static_program target)
  target_link_options(${target} PRIVATE -s -static -static-libgcc -static-libstdc++)
endfunction()

if(BOARD_I386)
  board_version_resource(boardknobs32 "Board hardware plug-in (32-bit)")
endif()
board_version_resource(${ROMFLASH_TARGET} "Firmware update library (${board_width})"
                       BOARD_MODEL "${BOARD_MODEL}")
board_static_program(romflash-tool)
board_version_resource(romflash-tool "Firmware flashing tool (${board_width})")

if(BOARD_I386)
  # knobs.exe and its host library are released (x86/knobs/): the host opens the driver library
  # at run time, so nothing of it is test equipment.
  board_static_program(knobs)
  board_version_resource(knobs "Command-line host of the board plug-in (32-bit)")
  board_version_resource(ZYMEX "Host library of knobs: keeps the plug-in's registrations")
endif()

board_version_resource(KVIO
  "Test equipment: stand-in of the driver library KVIO holding the virtual board" TEST_EQUIPMENT)

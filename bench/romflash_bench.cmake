# Check and update of a 16 MB capsule on the virtual board (reported, not asserted).
add_executable(romflash_bench ${CMAKE_CURRENT_SOURCE_DIR}/romflash_bench.cpp
  ${PROJECT_SOURCE_DIR}/romflash/trace_sink.cpp)
target_link_libraries(romflash_bench PRIVATE romflash_static vboard KVIO benchmark::benchmark board_warnings)

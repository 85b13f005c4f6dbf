# Windows trees (MinGW-w64 cross builds): the product DLLs, the stand-in DLLs with the virtual
# board inside KVIO.dll, and the tools that load them under Wine.
set(BOARD_WINDOWS ON)
# Version resources (cmake/release.cmake) are compiled with the toolchain's windres.
enable_language(RC)

# Header-only libraries of the build machine (nlohmann-json, CLI11, {fmt}, Boost), reached through a
# folder that holds only them, so no Linux system header can leak into a Windows compile.
set(BOARD_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${BOARD_HOST_HEADERS})
foreach(dir nlohmann CLI fmt boost)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run scripts/setup.sh")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${BOARD_HOST_HEADERS}/${dir} SYMBOLIC)
endforeach()
add_library(board_host_headers INTERFACE)
target_include_directories(board_host_headers SYSTEM INTERFACE ${BOARD_HOST_HEADERS})
add_library(nlohmann_json::nlohmann_json ALIAS board_host_headers)
add_library(CLI11::CLI11 ALIAS board_host_headers)
add_library(board_fmt_header_only INTERFACE)
target_link_libraries(board_fmt_header_only INTERFACE board_host_headers)
target_compile_definitions(board_fmt_header_only INTERFACE FMT_HEADER_ONLY=1)

# A product DLL: exports exactly what its .def file lists, undecorated (--kill-at); the
# compiler's runtime (libgcc, libstdc++, winpthread) linked in, so it needs only the system's
# kernel32.dll and msvcrt.dll beside its named imports; stripped.
function(board_product_dll target def_file)
  set_target_properties(${target} PROPERTIES PREFIX "" LINK_DEPENDS ${def_file})
  target_link_options(${target} PRIVATE -s -static -static-libgcc -static-libstdc++
                      -Wl,--kill-at -Wl,--exclude-all-symbols ${def_file})
endfunction()

# An import library built from a .def file that names the stdcall functions with their
# decoration (GetPortVal@12): a caller declared with other arguments or another convention
# asks for a symbol the library lacks, and the link fails. -k keeps the DLL's names plain.
# x86-64 has a single convention and no decoration: there the names are used plain.
function(board_import_library target dll_name def_file)
  set(lib ${CMAKE_BINARY_DIR}/lib/lib${target}.a)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    file(READ ${def_file} text)
    string(REGEX REPLACE "@[0-9]+" "" text "${text}")
    set(plain_def ${CMAKE_BINARY_DIR}/lib/${target}.def)
    file(WRITE ${plain_def} "${text}")
    set(def_file ${plain_def})
  endif()
  add_custom_command(
    OUTPUT ${lib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
    COMMAND ${CMAKE_DLLTOOL} -k -D ${dll_name} -d ${def_file} -l ${lib}
    DEPENDS ${def_file}
    COMMENT "Import library of ${dll_name}")
  add_custom_target(${target}_implib DEPENDS ${lib})
  add_library(${target} UNKNOWN IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${lib})
  add_dependencies(${target} ${target}_implib)
endfunction()

# The stand-ins and tools are test equipment: they use the compiler's runtime DLLs, which are
# copied beside them so the Windows loader finds them in the program's folder.
set(BOARD_RUNTIME_DLLS)
foreach(name libstdc++-6.dll libgcc_s_dw2-1.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
    list(APPEND BOARD_RUNTIME_DLLS ${path})
  endif()
endforeach()
if(NOT BOARD_RUNTIME_DLLS)
  message(FATAL_ERROR "no runtime DLL of ${CMAKE_CXX_COMPILER} found")
endif()
file(COPY ${BOARD_RUNTIME_DLLS} DESTINATION ${BOARD_OUT})

# The library exports the five functions and seventeen data objects, nothing else.
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" lines "${symbols}")
set(names)
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
set(expected FWXP_A_S5_Pkg FWXP_Model_String FWXP_block_count FWXP_boot_block_version
  FWXP_caller_id FWXP_check_bios_image FWXP_check_bios_sw_version FWXP_customer FWXP_date
  FWXP_flash_size FWXP_get_bios_image FWXP_hardware_compatible_version FWXP_logo FWXP_major_version
  FWXP_mb FWXP_message FWXP_minor_version FWXP_platform_specific_update_pre_check FWXP_pmbase
  FWXP_product FWXP_systemflag FWXP_update_bios_firmware)
list(SORT expected)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exports differ:\n got ${names}\n want ${expected}")
endif()

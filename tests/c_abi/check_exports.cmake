# Fails when the shared library exports a symbol that is neither a member of
# QuorvexNET::Quorvex or QuorvexNET::QuorvexMaster nor a qvx_ function, or
# when the two classes, the qvx_ functions and the qvx_master_ functions do
# not all have the same operations.
# A DLL has no dynamic symbol table: its import library lists each export
# as a text symbol (beside import thunks and descriptors, which we skip).
if(IMPORT_LIB)
  execute_process(COMMAND ${NM} -C --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
else()
  execute_process(COMMAND ${NM} -DC --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(stray)
set(c_ops)
set(c_master_ops)
set(class_ops)
set(master_ops)
foreach(line IN LISTS lines)
  if(line STREQUAL "" OR (IMPORT_LIB AND NOT line MATCHES "^[0-9a-fA-F]+ T "))
    continue()
  endif()
  # "<address> <type> <name>"
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  if(name MATCHES "^qvx_master_([A-Za-z]+)$")
    list(APPEND c_master_ops "${CMAKE_MATCH_1}")
  elseif(name MATCHES "^qvx_([A-Za-z]+)$")
    list(APPEND c_ops "${CMAKE_MATCH_1}")
  elseif(name MATCHES "^QuorvexNET::Quorvex::([A-Za-z]+)\\(")
    if(NOT CMAKE_MATCH_1 STREQUAL "Quorvex")
      list(APPEND class_ops "${CMAKE_MATCH_1}")
    endif()
  elseif(name MATCHES "^QuorvexNET::QuorvexMaster::(~?[A-Za-z=]+)\\(")
    list(APPEND master_ops "${CMAKE_MATCH_1}")
  else()
    list(APPEND stray "${name}")
  endif()
endforeach()
if(stray)
  message(FATAL_ERROR "unexpected exports: ${stray}")
endif()
# What only a master of its own has: making, freeing and moving it, and
# waiting on many.
list(REMOVE_ITEM master_ops QuorvexMaster ~QuorvexMaster operator= WaitAny)
list(REMOVE_ITEM c_master_ops new free WaitAny)
foreach(l class_ops c_ops master_ops c_master_ops)
  list(REMOVE_DUPLICATES ${l})
  list(SORT ${l})
endforeach()
if(c_ops STREQUAL "" OR NOT c_ops STREQUAL class_ops OR NOT master_ops STREQUAL class_ops
   OR NOT c_master_ops STREQUAL class_ops)
  message(FATAL_ERROR "the operations differ:\n  Quorvex:       ${class_ops}\n  qvx_:          ${c_ops}\n"
                      "  QuorvexMaster: ${master_ops}\n  qvx_master_:   ${c_master_ops}")
endif()
list(LENGTH c_ops n)
message(STATUS "${n} operations, each in both classes and both sets of C functions; no stray exports")

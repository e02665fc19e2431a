# Writes the version script of a shared library: the exported symbols are
# the global ones its objects define in the project's namespaces, but none
# of a namespace named detail or <something>_detail; everything else stays
# inside the library (local: *). Run just before the link:
#
#   cmake -DNM=<nm> -DOBJECTS=<file listing the objects> -DNAMESPACES=<a,b,...>
#         -DOUTPUT=<version script> -P exports.cmake
#
# The names are listed mangled, each as it is, so that no pattern of the
# script can take in a symbol it should not (a pattern core::* would take
# core::detail::* too).
cmake_minimum_required(VERSION 3.25)

foreach(v NM OBJECTS NAMESPACES OUTPUT)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "exports.cmake: -D${v}=... is missing")
  endif()
endforeach()
string(REPLACE "," "|" ns "${NAMESPACES}")
# What a demangled name may begin with before its own qualified name.
set(special "(typeinfo name for |typeinfo for |vtable for |VTT for |construction vtable for |guard variable for |TLS init function for |TLS wrapper function for |non-virtual thunk to |virtual thunk to |covariant return thunk to )?")

file(STRINGS "${OBJECTS}" objects)
set(exported "")
foreach(obj IN LISTS objects)
  # The same symbols in the same order (no sorting), mangled and demangled.
  execute_process(COMMAND "${NM}" -g -p -P --defined-only "${obj}"
                  OUTPUT_VARIABLE mangled RESULT_VARIABLE rc1)
  execute_process(COMMAND "${NM}" -g -p -P --defined-only -C "${obj}"
                  OUTPUT_VARIABLE demangled RESULT_VARIABLE rc2)
  if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0)
    message(FATAL_ERROR "exports.cmake: ${NM} failed on ${obj}")
  endif()
  string(REPLACE ";" "\\;" mangled "${mangled}")
  string(REPLACE ";" "\\;" demangled "${demangled}")
  string(REGEX REPLACE "\n$" "" mangled "${mangled}")
  string(REGEX REPLACE "\n$" "" demangled "${demangled}")
  string(REPLACE "\n" ";" mangled "${mangled}")
  string(REPLACE "\n" ";" demangled "${demangled}")
  list(LENGTH mangled n)
  list(LENGTH demangled n2)
  if(NOT n EQUAL n2)
    message(FATAL_ERROR "exports.cmake: ${NM} listed ${n} and ${n2} symbols of ${obj}")
  endif()
  if(n EQUAL 0)
    continue()
  endif()
  math(EXPR last "${n} - 1")
  foreach(i RANGE ${last})
    list(GET mangled ${i} m)
    list(GET demangled ${i} d)
    # "name type value size": a mangled name holds no blank; the demangled
    # one may, so its type and numbers are cut from the end.
    string(REGEX REPLACE " .*" "" m "${m}")
    string(REGEX REPLACE " [A-Za-z] [0-9a-fA-F]*( [0-9a-fA-F]+)?$" "" d "${d}")
    string(REGEX REPLACE "^${special}" "" name "${d}")
    # Its qualified name: up to its arguments or template arguments.
    string(REGEX REPLACE "[(<].*" "" qualified "${name}")
    if(qualified MATCHES "^(${ns})::" AND NOT qualified MATCHES "(^|::)([A-Za-z0-9_]*_)?detail::")
      list(APPEND exported "${m}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES exported)
list(SORT exported)

set(text "{\n")
if(exported)
  string(APPEND text "  global:\n")
  foreach(m IN LISTS exported)
    string(APPEND text "    ${m};\n")
  endforeach()
endif()
string(APPEND text "  local:\n    *;\n};\n")
# Rewritten only when it changes, so that an unchanged list leaves its date.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()

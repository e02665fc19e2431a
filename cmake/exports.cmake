# Writes the version script of a shared library: the exported symbols are
# the global ones its objects define in the project's namespaces, but none
# of a namespace named detail or <something>_detail; everything else stays
# inside the library (local: *). Run just before the link:
#
#   cmake -DNM=<nm> -DOBJECTS=<file listing the objects> -DNAMESPACES=<a,b,...>
#         -DOUTPUT=<version script> -P exports.cmake
#
# The names are judged and listed mangled, each as it is, so that no
# pattern of the script can take in a symbol it should not (a pattern
# core::* would take core::detail::* too), and so that a function
# template's return type, which leads its demangled name, does not hide
# its namespace.
cmake_minimum_required(VERSION 3.25)

foreach(v NM OBJECTS NAMESPACES OUTPUT)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "exports.cmake: -D${v}=... is missing")
  endif()
endforeach()
string(REPLACE "," ";" namespaces "${NAMESPACES}")

# The leading names of a mangled symbol's qualified name (its namespaces,
# then its class or its own name), in `out`; empty for a name outside any
# namespace. Before the qualified name may come what the symbol is of it:
# typeinfo (TI), its name (TS), vtable (TV), VTT (TT), guard variable (GV),
# thread-local init and wrapper (TH, TW), a thunk (Th, Tv with offsets).
function(leading_names symbol out)
  set(names "")
  if(symbol MATCHES "^_Z(T[ISVTHW]|GV|T[hv]n?[0-9]+_(n?[0-9]+_)?)?N[rVK]*[RO]?(.*)$")
    set(rest "${CMAKE_MATCH_3}")
    while(rest MATCHES "^([0-9]+)(.*)$")
      set(tail "${CMAKE_MATCH_2}")
      string(SUBSTRING "${tail}" 0 ${CMAKE_MATCH_1} part)
      string(SUBSTRING "${tail}" ${CMAKE_MATCH_1} -1 rest)
      list(APPEND names "${part}")
    endwhile()
  endif()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

file(STRINGS "${OBJECTS}" objects)
set(exported "")
foreach(obj IN LISTS objects)
  execute_process(COMMAND "${NM}" -g -P --defined-only "${obj}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "exports.cmake: ${NM} failed on ${obj}")
  endif()
  # "name type value size", one a line; a mangled name holds no blank.
  string(REGEX REPLACE " [^\n]*" "" listing "${listing}")
  string(REPLACE "\n" ";" symbols "${listing}")
  foreach(m IN LISTS symbols)
    leading_names("${m}" names)
    if(NOT names)
      continue()
    endif()
    list(GET names 0 first)
    if(NOT first IN_LIST namespaces)
      continue()
    endif()
    set(hidden FALSE)
    foreach(n IN LISTS names)
      if(n MATCHES "^([A-Za-z0-9_]*_)?detail$")
        set(hidden TRUE)
      endif()
    endforeach()
    if(NOT hidden)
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
# Rewritten only when it changes, so that an unchanged list keeps its date.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()

# The exported symbols of the shared libraries, from the list kept in the
# tree (cmake/exports.txt), and the one way of naming a symbol that the list
# and its checks use: demangled, with the standard library's inline
# namespaces and ABI tags left out (std::__cxx11::, std::__1::,
# [abi:cxx11]), so that a name is the same whichever standard library
# built it.
#
# The version script of the shared library LIBRARY, just before its link:
#
#   cmake -DNM=<nm> -DCXXFILT=<c++filt or empty> -DOBJECTS=<file listing the objects>
#         -DLIST=<cmake/exports.txt> -DLIBRARY=<name> -DNAMESPACES=<a,b,...>
#         -DOUTPUT=<version script> -P exports.cmake
#
# exports the global symbols the objects define whose names the list holds
# under [LIBRARY], and nothing else (local: *). Where a name of the list
# matches nothing (another ABI, or a list not regenerated after a change of
# the interface), it says so and exports, as well, every global symbol of
# the project's NAMESPACES, so that no entry point is lost.
#
# The names of the symbols listed one a line in IN, one a line in OUTPUT:
#
#   cmake -DCXXFILT=<c++filt> -DNAMES=<in> -DOUTPUT=<out> -P exports.cmake
cmake_minimum_required(VERSION 3.25)

# `out` set to the names of the mangled symbols `symbols` (a list), in order.
function(symbol_names symbols out scratch)
  list(JOIN symbols "\n" text)
  file(WRITE "${scratch}" "${text}\n")
  execute_process(COMMAND "${CXXFILT}" INPUT_FILE "${scratch}" OUTPUT_VARIABLE names RESULT_VARIABLE rc)
  file(REMOVE "${scratch}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "exports.cmake: ${CXXFILT} failed")
  endif()
  string(REPLACE "[abi:cxx11]" "" names "${names}")
  string(REPLACE "std::__cxx11::" "std::" names "${names}")
  string(REPLACE "std::__1::" "std::" names "${names}")
  # A name holds no semicolon; CMake's lists do.
  string(REGEX REPLACE "\n$" "" names "${names}")
  string(REPLACE "\n" ";" names "${names}")
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

if(DEFINED NAMES)
  file(STRINGS "${NAMES}" symbols)
  symbol_names("${symbols}" names "${OUTPUT}.tmp")
  list(JOIN names "\n" text)
  file(WRITE "${OUTPUT}" "${text}\n")
  return()
endif()

foreach(v NM OBJECTS LIST LIBRARY NAMESPACES OUTPUT)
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

# The names the list holds for this library: the lines after [LIBRARY] up to
# the next [...]; # begins a comment line.
file(STRINGS "${LIST}" lines)
set(listed "")
set(inside FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[(.*)\\]$")
    if(CMAKE_MATCH_1 STREQUAL LIBRARY)
      set(inside TRUE)
    else()
      set(inside FALSE)
    endif()
  elseif(inside AND NOT line MATCHES "^#" AND NOT line STREQUAL "")
    list(APPEND listed "${line}")
  endif()
endforeach()

# The global symbols the objects define ("name type value size", one a
# line; a mangled name holds no blank).
file(STRINGS "${OBJECTS}" objects)
set(symbols "")
foreach(obj IN LISTS objects)
  execute_process(COMMAND "${NM}" -g -P --defined-only "${obj}" OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "exports.cmake: ${NM} failed on ${obj}")
  endif()
  string(REGEX REPLACE " [^\n]*" "" listing "${listing}")
  string(REPLACE "\n" ";" listing "${listing}")
  list(APPEND symbols ${listing})
endforeach()
list(REMOVE_DUPLICATES symbols)
list(SORT symbols)
set(exported "")
set(matched "")
if(symbols AND CXXFILT)  # without a demangler no name matches
  symbol_names("${symbols}" names "${OUTPUT}.names")
  foreach(m name IN ZIP_LISTS symbols names)
    if(name IN_LIST listed)
      list(APPEND exported "${m}")
      list(APPEND matched "${name}")
    endif()
  endforeach()
endif()
set(unmatched ${listed})
if(matched)
  list(REMOVE_ITEM unmatched ${matched})
endif()
if(unmatched)
  list(LENGTH unmatched count)
  list(JOIN unmatched "\n  " shown)
  message(WARNING "libtarvik_${LIBRARY}: ${count} names of ${LIST} are defined by none of its objects:\n  ${shown}\n"
                  "The library exports every symbol of the project's namespaces as well. Where the interface "
                  "changed, regenerate the list: tests/packaging/run.sh --update-exports")
  foreach(m IN LISTS symbols)
    leading_names("${m}" lead)
    if(lead)
      list(GET lead 0 first)
      if(first IN_LIST namespaces)
        list(APPEND exported "${m}")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES exported)
  list(SORT exported)
endif()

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

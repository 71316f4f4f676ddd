# Read by CTest (a test include file, after a board-table program's tests are
# discovered): which part of scripts/run-tests runs each of the program's
# tests.
#
#   qm_table_parts(TESTS SHARED_LIST)
#
# TESTS: the program's CTest test names; SHARED_LIST: the file of the tests
# that run a share of their rows in the sanitizer part
# (platform/testing/shared_table_tests.txt, "Suite.Name" a line). Those keep
# the label "tables" alone: the sanitizer part runs their share of rows, the
# plain part every row. Each other test runs whole, in one part: the label
# "whole-sanitizer" or "whole-plain" says which, by the first hex digit of the
# MD5 of its name (0-7: the sanitizer part), so that a test keeps its part
# from build to build and about half of them go each way.
function(qm_table_parts tests shared_list)
  set(shared "")
  if(EXISTS "${shared_list}")
    file(STRINGS "${shared_list}" lines)
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      if(line AND NOT line MATCHES "^#")
        list(APPEND shared "${line}")
      endif()
    endforeach()
  endif()
  foreach(test IN LISTS tests)
    # The list's key: "Suite.Name" without a parameterised suite's prefix
    # ("Jobs/") and a parameter's suffix ("/3", "  # GetParam() = ...").
    string(REGEX REPLACE " .*$" "" name "${test}")
    if(NOT name MATCHES "^([^.]*)\\.(.*)$")
      continue()
    endif()
    set(suite "${CMAKE_MATCH_1}")
    set(rest "${CMAKE_MATCH_2}")
    string(REGEX REPLACE "^.*/" "" suite "${suite}")
    string(REGEX REPLACE "/.*$" "" rest "${rest}")
    list(FIND shared "${suite}.${rest}" listed)
    if(NOT listed EQUAL -1)
      continue()
    endif()
    string(MD5 hash "${name}")
    if(hash MATCHES "^[0-7]")
      set(part whole-sanitizer)
    else()
      set(part whole-plain)
    endif()
    set_tests_properties("${test}" PROPERTIES LABELS "tables;${part}")
  endforeach()
endfunction()

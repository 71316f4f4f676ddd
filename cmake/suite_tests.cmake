# Read by CTest (a test include file): adds one test per GoogleTest suite of
# a test program, which runs the suite's tests in one process
# (--gtest_filter=SUITE.*). Written by qm_add_test when QM_TEST_BY_SUITE is on.
#
#   qm_suite_tests(EXE PROGRAM LABELS ENVIRONMENT ENVIRONMENT_MODIFICATION)
#
# A program that is missing or cannot list its tests becomes one test that
# fails, so that nothing it holds goes unrun unnoticed.
function(qm_suite_tests exe program labels environment modification)
  if(NOT EXISTS "${exe}")
    add_test("${program}_NOT_BUILT" "${program}_NOT_BUILT")
    return()
  endif()
  execute_process(COMMAND "${exe}" --gtest_list_tests OUTPUT_VARIABLE listing ERROR_VARIABLE errors
                  RESULT_VARIABLE status TIMEOUT 60)
  if(NOT status EQUAL 0)
    add_test("${program}_NOT_LISTED" "${program}_NOT_LISTED")
    message(WARNING "${program} --gtest_list_tests ended ${status}: ${errors}")
    return()
  endif()
  # The suites are the lines that do not start with a blank ("Suite." and, for
  # a typed suite, its "  # TypeParam = ..." comment); the tests' lines start
  # with two blanks. Characters CMake's lists read are taken out first.
  string(REPLACE ";" "," listing "${listing}")
  string(REPLACE "[" "(" listing "${listing}")
  string(REPLACE "]" ")" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  # Each suite's count of tests is its cost: CTest starts the larger suites
  # first, so that none of them is left to run alone at the end.
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
      set(suite "${CMAKE_MATCH_1}")
      if(NOT DEFINED count_${suite})
        list(APPEND suites "${suite}")
        set(count_${suite} 0)
      endif()
    elseif(line MATCHES "^  [^ ]" AND NOT suite STREQUAL "")
      math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
  endforeach()
  foreach(suite IN LISTS suites)
    add_test("${suite}.*" "${exe}" "--gtest_filter=${suite}.*")
    set_tests_properties("${suite}.*" PROPERTIES LABELS "${labels}" ENVIRONMENT "${environment}"
                         ENVIRONMENT_MODIFICATION "${modification}" COST ${count_${suite}})
  endforeach()
endfunction()

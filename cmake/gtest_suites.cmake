# One CTest test per GoogleTest suite: a suite's cases share one process, since an instrumented
# start-up costs more than most cases. Suite names come from the test macros in the sources; the
# sources are configure dependencies, so a suite added to an existing file is registered at the
# next build.
#
# Skips: CTest knows only one outcome per test, so a case that can skip (its body, up to the first
# brace in the first column, calls GTEST_SKIP or a VELMORA_REQUIRE_* macro) is registered apart as
# `<prefix>.<Suite>.<Case>`, and its suite's test runs the other cases. The test runner
# (tests/support/test_main.cpp) ends with VELMORA_TEST_SKIP_EXIT, which CTest reads as skipped,
# when every case it ran skipped (a fixture's SetUp that skips a whole suite, or a case apart);
# a skip among passing cases, which CTest could only show as passed, fails the test instead and
# names the case.

set(_velmora_test_macro "(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t\r\n]*\\([ \t\r\n]*")
set(_velmora_identifier "[A-Za-z_][A-Za-z0-9_]*")
set(_velmora_skip_marker "GTEST_SKIP|VELMORA_REQUIRE_[A-Z_]+[ \t\r\n]*\\(")
set(VELMORA_TEST_SKIP_EXIT 77)

# The cases in `source`, each as "<macro>;<suite>;<case>;<can skip: 0 or 1>" appended to
# `out_var`.
function(velmora_scan_cases source out_var)
  file(READ ${source} rest)
  set(cases ${${out_var}})
  set(case_regex "(^|[^A-Za-z0-9_])${_velmora_test_macro}(${_velmora_identifier})[ \t\r\n]*,"
                 "[ \t\r\n]*(${_velmora_identifier})")
  string(JOIN "" case_regex ${case_regex})
  set(open)
  while(TRUE)
    string(REGEX MATCH "${case_regex}" found "${rest}")
    if(found)
      set(next ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
      string(FIND "${rest}" "${found}" at)
      string(SUBSTRING "${rest}" 0 ${at} body)
    else()
      set(body "${rest}")
    endif()
    if(open)
      # The case's body ends at the first brace in the first column (the sources are formatted).
      string(FIND "${body}" "\n}" end)
      if(end GREATER -1)
        string(SUBSTRING "${body}" 0 ${end} body)
      endif()
      if(body MATCHES "${_velmora_skip_marker}")
        list(APPEND cases ${open} 1)
      else()
        list(APPEND cases ${open} 0)
      endif()
    endif()
    if(NOT found)
      break()
    endif()
    set(open ${next})
    string(LENGTH "${found}" length)
    math(EXPR at "${at} + ${length}")
    string(SUBSTRING "${rest}" ${at} -1 rest)
  endwhile()
  set(${out_var} ${cases} PARENT_SCOPE)
endfunction()

# The filter pattern of `suite` (case `name`, or every case with "*") as `macro` names its cases:
# parameterised and typed cases carry an instantiation prefix or a type index.
function(_velmora_case_pattern out_var macro suite name)
  if(macro STREQUAL "TEST_P")
    set(pattern "*/${suite}.${name}")
    if(NOT name STREQUAL "*")
      string(APPEND pattern "/*")
    endif()
  elseif(macro STREQUAL "TYPED_TEST")
    set(pattern "${suite}/*.${name}")
  elseif(macro STREQUAL "TYPED_TEST_P")
    set(pattern "*/${suite}/*.${name}")
  else()
    set(pattern "${suite}.${name}")
  endif()
  set(${out_var} ${pattern} PARENT_SCOPE)
endfunction()

# velmora_add_suite_tests(<target> PREFIX <name> SOURCES <files...> [LABELS <labels...>]
#                         [PROPERTIES <props...>])
# adds `<prefix>.<Suite>` running `<target> --gtest_filter=<the suite's cases>`, and
# `<prefix>.<Suite>.<Case>` for each case that can skip.
function(velmora_add_suite_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX" "SOURCES;LABELS;PROPERTIES")
  set(cases)
  foreach(source IN LISTS arg_SOURCES)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    velmora_scan_cases(${source} cases)
  endforeach()

  set(suites)
  set(apart)
  while(cases)
    list(POP_FRONT cases macro suite name can_skip)
    list(APPEND suites ${suite})
    _velmora_case_pattern(pattern ${macro} ${suite} "*")
    list(APPEND patterns_${suite} ${pattern})
    if(can_skip)
      _velmora_case_pattern(pattern ${macro} ${suite} ${name})
      list(APPEND apart ${suite}.${name})
      set(pattern_${suite}.${name} ${pattern})
      list(APPEND skipping_${suite} ${pattern})
    else()
      list(APPEND staying_${suite} ${name})
    endif()
  endwhile()
  list(REMOVE_DUPLICATES suites)
  list(SORT suites)
  list(REMOVE_DUPLICATES apart)

  set(names)
  foreach(suite IN LISTS suites)
    # A suite whose every case is registered apart keeps no test of its own.
    if(NOT staying_${suite})
      continue()
    endif()
    list(REMOVE_DUPLICATES patterns_${suite})
    list(JOIN patterns_${suite} ":" filter)
    if(skipping_${suite})
      list(JOIN skipping_${suite} ":" left_out)
      string(APPEND filter "-${left_out}")
    endif()
    set(name ${arg_PREFIX}.${suite})
    add_test(NAME ${name} COMMAND ${target} --gtest_filter=${filter})
    list(APPEND names ${name})
  endforeach()
  foreach(case IN LISTS apart)
    set(name ${arg_PREFIX}.${case})
    add_test(NAME ${name} COMMAND ${target} --gtest_filter=${pattern_${case}})
    list(APPEND names ${name})
  endforeach()
  if(names)
    if(arg_PROPERTIES)
      set_tests_properties(${names} PROPERTIES ${arg_PROPERTIES})
    endif()
    if(arg_LABELS)
      set_property(TEST ${names} PROPERTY LABELS ${arg_LABELS})
    endif()
    set_tests_properties(${names} PROPERTIES SKIP_RETURN_CODE ${VELMORA_TEST_SKIP_EXIT})
    set_property(TEST ${names} APPEND PROPERTY ENVIRONMENT
                 VELMORA_TEST_SKIP_EXIT=${VELMORA_TEST_SKIP_EXIT})
  endif()
endfunction()

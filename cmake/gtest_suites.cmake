# One CTest test per GoogleTest suite: a suite's cases share one process, since an instrumented
# start-up costs more than most cases. Suite names come from the test macros in the sources; the
# sources are configure dependencies, so a suite added to an existing file is registered at the
# next build.

set(_velmora_test_macro "(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t\r\n]*\\([ \t\r\n]*")
set(_velmora_identifier "[A-Za-z_][A-Za-z0-9_]*")

# The suite names used in `source`, each as "<macro>;<suite>" pairs appended to `out_var`.
function(velmora_scan_suites source out_var)
  file(READ ${source} text)
  string(REGEX MATCHALL "(^|[^A-Za-z0-9_])${_velmora_test_macro}${_velmora_identifier}"
         found "${text}")
  set(pairs ${${out_var}})
  foreach(match IN LISTS found)
    string(REGEX REPLACE "^[^A-Za-z0-9_]?${_velmora_test_macro}(${_velmora_identifier})$"
           "\\1;\\2" pair "${match}")
    list(APPEND pairs ${pair})
  endforeach()
  set(${out_var} ${pairs} PARENT_SCOPE)
endfunction()

# velmora_add_suite_tests(<target> PREFIX <name> SOURCES <files...> [PROPERTIES <props...>])
# adds `<prefix>.<Suite>` running `<target> --gtest_filter=<the suite's cases>`.
function(velmora_add_suite_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX" "SOURCES;PROPERTIES")
  set(pairs)
  foreach(source IN LISTS arg_SOURCES)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    velmora_scan_suites(${source} pairs)
  endforeach()

  set(suites)
  while(pairs)
    list(POP_FRONT pairs macro suite)
    # Parameterised and typed cases carry an instantiation prefix or a type index in their names.
    if(macro STREQUAL "TEST_P")
      set(pattern "*/${suite}.*")
    elseif(macro STREQUAL "TYPED_TEST")
      set(pattern "${suite}/*.*")
    elseif(macro STREQUAL "TYPED_TEST_P")
      set(pattern "*/${suite}/*.*")
    else()
      set(pattern "${suite}.*")
    endif()
    list(APPEND suites ${suite})
    list(APPEND patterns_${suite} ${pattern})
  endwhile()
  list(REMOVE_DUPLICATES suites)
  list(SORT suites)

  foreach(suite IN LISTS suites)
    list(REMOVE_DUPLICATES patterns_${suite})
    list(JOIN patterns_${suite} ":" filter)
    set(name ${arg_PREFIX}.${suite})
    add_test(NAME ${name} COMMAND ${target} --gtest_filter=${filter})
    if(arg_PROPERTIES)
      set_tests_properties(${name} PROPERTIES ${arg_PROPERTIES})
    endif()
  endforeach()
endfunction()

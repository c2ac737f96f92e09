# Run by CTest when it starts (a test include file of the test programs' folder): lists a test
# program's GoogleTest cases and adds one CTest test per suite, run as one process, so that what
# a test program sets up once per process (Qt, the engine, the fixtures it reads) is set up once
# per suite rather than once per case. The cases a suite holds that attach real loop devices
# (the LOOP_TESTS patterns) run as a test of their own, "<suite>.LoopDevices", holding the
# loop_devices lock with KIV_LOOP_DEVICES=1.
#
# kiv_add_suites(PROGRAM <file> EMULATOR <env;...> WORKDIR <dir> LABEL <label> COST <n>
#                LOOP <pattern:pattern...> TIMEOUT <s>)

function(kiv_glob_regex out pattern)
  string(REGEX REPLACE "([][.+?^$(){}|\\\\])" "\\\\\\1" re "${pattern}")
  string(REPLACE "*" ".*" re "${re}")
  set(${out} "^${re}$" PARENT_SCOPE)
endfunction()

function(kiv_add_suites)
  cmake_parse_arguments(ARG "" "PROGRAM;WORKDIR;LABEL;COST;LOOP;TIMEOUT" "EMULATOR" ${ARGN})
  execute_process(COMMAND ${ARG_EMULATOR} "${ARG_PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${ARG_WORKDIR}" TIMEOUT ${ARG_TIMEOUT}
    OUTPUT_VARIABLE listed ERROR_VARIABLE errors RESULT_VARIABLE result)
  get_filename_component(program_name "${ARG_PROGRAM}" NAME)
  if(NOT result EQUAL 0)
    # A program that could not list its cases (one that was not built, or a listing cut short on a
    # loaded machine) fails as a test of its own, whatever a later listing would say: its cases
    # must not pass unrun.
    add_test("${program_name}.ListsItsTests" /bin/sh -c
      "echo \"${program_name} --gtest_list_tests failed when CTest started: \$1\"; exit 1" sh "${result}")
    set_tests_properties("${program_name}.ListsItsTests" PROPERTIES LABELS "${ARG_LABEL}")
    message(WARNING "${program_name} --gtest_list_tests failed (${result}): ${errors}")
    return()
  endif()
  set(loop_res "")
  if(ARG_LOOP)
    string(REPLACE ":" ";" loop_patterns "${ARG_LOOP}")
    foreach(p ${loop_patterns})
      kiv_glob_regex(re "${p}")
      list(APPEND loop_res "${re}")
    endforeach()
  endif()

  # The listing: a suite's line "Suite." (a comment may follow), then its cases indented.
  string(REPLACE ";" "\\;" listed "${listed}")
  string(REPLACE "\n" ";" lines "${listed}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      string(MAKE_C_IDENTIFIER "${suite}" id)
      set(plain_${id} 0)
      set(loop_${id} "")
    elseif(suite AND line MATCHES "^  ([^ #]+)")
      set(name "${suite}.${CMAKE_MATCH_1}")
      string(MAKE_C_IDENTIFIER "${suite}" id)
      if(name MATCHES "(^|\\.)DISABLED_")
        continue()
      endif()
      set(is_loop FALSE)
      foreach(re ${loop_res})
        if(name MATCHES "${re}")
          set(is_loop TRUE)
        endif()
      endforeach()
      if(is_loop)
        list(APPEND loop_${id} "${name}")
      else()
        math(EXPR plain_${id} "${plain_${id}} + 1")
      endif()
    endif()
  endforeach()

  foreach(suite IN LISTS suites)
    string(MAKE_C_IDENTIFIER "${suite}" id)
    if(plain_${id} GREATER 0)
      set(filter "${suite}.*")
      if(ARG_LOOP)
        string(APPEND filter ":-${ARG_LOOP}")
      endif()
      add_test("${suite}" ${ARG_EMULATOR} "${ARG_PROGRAM}" "--gtest_filter=${filter}")
      set_tests_properties("${suite}" PROPERTIES LABELS "${ARG_LABEL}" COST "${ARG_COST}"
        WORKING_DIRECTORY "${ARG_WORKDIR}")
    endif()
    if(loop_${id})
      list(JOIN loop_${id} ":" filter)
      add_test("${suite}.LoopDevices" ${ARG_EMULATOR} KIV_LOOP_DEVICES=1 "${ARG_PROGRAM}" "--gtest_filter=${filter}")
      set_tests_properties("${suite}.LoopDevices" PROPERTIES LABELS "${ARG_LABEL}" COST "${ARG_COST}"
        WORKING_DIRECTORY "${ARG_WORKDIR}" RESOURCE_LOCK loop_devices)
    endif()
  endforeach()
endfunction()

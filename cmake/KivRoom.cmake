# Precompiled headers (cmake/pch/) for the targets whose files spend much of their compile time
# reading the same large headers (GoogleTest, Qt); -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds
# without them, which shows a file that forgot an include of its own.
set(KIV_PCH_DIR ${CMAKE_CURRENT_LIST_DIR}/pch)
set(KIV_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/KivSuites.cmake)

# One library per room (or sub-room), made from every source file in its folder, so that
# adding a file needs no edit here. A folder with no sources yet gives an interface library.
# PCH names a header of cmake/pch to precompile for the library's files (by default the
# standard headers of Std.h, most of what a file of the rooms spends reading headers). The
# libraries differ in Qt's definitions and -fPIC, so each makes its own, except that PCH_FROM
# names a library built with the same options (the same Qt modules, the same -fPIC) whose
# precompiled header this one takes; clang refuses one built otherwise.
function(kiv_room_library name dir)
  cmake_parse_arguments(ARG "" "PCH;PCH_FROM" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_PCH)
    set(ARG_PCH Std.h)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    if(ARG_PCH_FROM)
      target_precompile_headers(${name} REUSE_FROM ${ARG_PCH_FROM})
    elseif(ARG_PCH)
      target_precompile_headers(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${KIV_PCH_DIR}/${ARG_PCH}>)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# A test program's files are compiled together, KIV_TEST_UNITY_BATCH at a time (a unity build):
# the standard library's and GoogleTest's code that they all instantiate alike is then compiled
# and instrumented once per batch instead of once per file, which takes the test programs'
# compile to less than half. Each file keeps its own names in an unnamed namespace inside one
# named after it (from its includes to its end), so no file sees another's helpers and the
# compiler still warns of one that nothing uses; configure stops at a file that does not.
set(KIV_TEST_UNITY_BATCH 0 CACHE STRING "how many of a test program's files are compiled together (0: all, 1: each on its own)")

# One test program per room folder, each gtest suite a CTest test, so a change relinks a few
# programs instead of one per file. Files named *_mt_test.cpp exercise threads: they go to the
# room's "_mt" program, carry the label "threads" (the others their room's name) and are the only
# ones built in the ThreadSanitizer configuration.
# Every test process starts with a drive catalog of its own, so card tests run side by side.
# A real loop device is the exception: every process of the machine sees it. The tests that
# attach one are named in LOOP_TESTS (gtest patterns such as Suite.* or Suite.Name); they alone
# hold the loop_devices lock and get KIV_LOOP_DEVICES=1, without which
# testutil::LoopDevice refuses to attach (tests/common/LoopDevice.h).
# COST orders a fresh build's run, which has no timings of its own yet: CTest starts the rooms
# of long tests (the windows, the roads) first, so they do not hold up the end of the run.
function(kiv_room_tests dir)
  cmake_parse_arguments(ARG "" "COST" "LIBS;LOOP_TESTS" ${ARGN})
  if(NOT ARG_COST)
    set(ARG_COST 0)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  get_filename_component(room ${dir} NAME)
  file(RELATIVE_PATH path ${CMAKE_CURRENT_SOURCE_DIR} ${dir})
  string(REPLACE "/" "_" prefix ${path})
  set(programs "")
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    file(READ ${src} text)
    if(NOT text MATCHES "\nnamespace ${base} {\nnamespace {\n" OR NOT text MATCHES "\n}  // namespace\n}  // namespace ${base}\n$")
      message(FATAL_ERROR "${src}: a test file keeps its code, after its includes, in an unnamed "
        "namespace inside one named after the file: 'namespace ${base} {' and 'namespace {' to "
        "'}  // namespace' and '}  // namespace ${base}' at its end (a test program's files are "
        "compiled together, see KIV_TEST_UNITY_BATCH)")
    endif()
    set(program ${prefix})
    set(label ${room})
    if(base MATCHES "_mt_test$")
      string(APPEND program _mt)
      set(label threads)
    elseif(KIV_SANITIZE STREQUAL "thread")
      continue()
    endif()
    list(APPEND programs ${program})
    list(APPEND sources_${program} ${src})
    set(label_${program} ${label})
  endforeach()
  list(REMOVE_DUPLICATES programs)
  list(JOIN ARG_LOOP_TESTS ":" loop_filter)

  foreach(program ${programs})
    set(target ${program}_tests)
    add_executable(${target} ${sources_${program}})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target} PRIVATE
      KIV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      KIV_FIXTURE_TOOL="${PROJECT_SOURCE_DIR}/tests/fixtures/recorder.py"
      KIV_BINARY_DIR="${PROJECT_BINARY_DIR}"
      KIV_FIXTURE_CACHE_DIR="${KIV_FIXTURE_CACHE_DIR}")
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    # Line tables are all a failing test's stack trace needs; full debug information nearly
    # doubles the compile time of the test programs.
    target_compile_options(${target} PRIVATE ${KIV_TEST_DEBUG_INFO} ${KIV_TEST_OPTIMIZE})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KIV_TEST_UNITY_BATCH})
    # Files compiled one by one read GoogleTest's headers, and Qt's for the programs that drive
    # windows, once for the test programs that link the same libraries: those are built with the
    # same options (the libraries bring their definitions and -fPIE), so the first of them makes
    # the precompiled header and the others take it. A unity build reads them once per batch
    # anyway, where making the precompiled header would cost more than it saves.
    if(KIV_TEST_UNITY_BATCH EQUAL 1)
      if(Qt6::Test IN_LIST ARG_LIBS)
        set(pch QtTests)
      else()
        set(pch Tests)
      endif()
      string(MAKE_C_IDENTIFIER "${pch};${ARG_LIBS}" pch_key)
      get_property(pch_owner GLOBAL PROPERTY KIV_PCH_OWNER_${pch_key})
      if(pch_owner)
        target_precompile_headers(${target} REUSE_FROM ${pch_owner})
      else()
        target_precompile_headers(${target} PRIVATE ${KIV_PCH_DIR}/${pch}.h)
        set_property(GLOBAL PROPERTY KIV_PCH_OWNER_${pch_key} ${target})
      endif()
    endif()
    # The cases are listed by running the program when ctest starts, one CTest test per suite
    # (cmake/KivSuites.cmake); on a loaded machine a program with Qt takes more than 5 s to list
    # them. The test environment travels as the runner's prefix; in it the fixture generator
    # keeps the test pattern's pictures beside the fixtures (tests/fixtures/recavi.py).
    set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
    file(GENERATE OUTPUT ${suites_file} CONTENT
"include(\"${KIV_SUITES_SCRIPT}\")
kiv_add_suites(PROGRAM \"$<TARGET_FILE:${target}>\"
  EMULATOR /usr/bin/env QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy TZ=UTC
    \"KIV_FIXTURE_PICTURES=${KIV_FIXTURE_CACHE_DIR}/pictures\"
  WORKDIR \"${PROJECT_BINARY_DIR}\" LABEL ${label_${program}} COST ${ARG_COST}
  LOOP \"${loop_filter}\" TIMEOUT 120)
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${suites_file})
  endforeach()
endfunction()

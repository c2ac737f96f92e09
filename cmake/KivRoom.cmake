# One library per room (or sub-room), made from every source file in its folder, so that
# adding a file needs no edit here. A folder with no sources yet gives an interface library.
function(kiv_room_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# One test program per room folder, each gtest case a CTest test, so a change relinks a few
# programs instead of one per file. Files named *_mt_test.cpp exercise threads: they go to the
# room's "_mt" program, carry the label "threads" (the others their room's name) and are the only
# ones built in the ThreadSanitizer configuration.
# Tests that attach loop devices or reach cards through the process's drive catalog see every
# loop device of the machine: they take turns, so none writes another's card. Files that do so
# go to the room's "_card" programs, whose tests hold the card_catalog lock; the others run freely.
function(kiv_room_tests dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  get_filename_component(room ${dir} NAME)
  file(RELATIVE_PATH path ${CMAKE_CURRENT_SOURCE_DIR} ${dir})
  string(REPLACE "/" "_" prefix ${path})
  set(programs "")
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    set(program ${prefix})
    set(lock "")
    set(label ${room})
    file(READ ${src} text)
    if(text MATCHES "LoopDevice|LoopCard|_cards\\.h|CardImage|KMRL_|DriveCatalog|EngineFixtures|RawDevice|OpenPhysicalDrive")
      string(APPEND program _card)
      set(lock RESOURCE_LOCK card_catalog)
    endif()
    if(base MATCHES "_mt_test$")
      string(APPEND program _mt)
      set(label threads)
    elseif(KIV_SANITIZE STREQUAL "thread")
      continue()
    endif()
    list(APPEND programs ${program})
    list(APPEND sources_${program} ${src})
    set(properties_${program} LABELS ${label} ${lock})
  endforeach()
  list(REMOVE_DUPLICATES programs)

  foreach(program ${programs})
    set(target ${program}_tests)
    add_executable(${target} ${sources_${program}})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target} PRIVATE
      KIV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      KIV_FIXTURE_TOOL="${PROJECT_SOURCE_DIR}/tests/fixtures/recorder.py"
      KIV_BINARY_DIR="${PROJECT_BINARY_DIR}")
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    # The test environment travels as the runner's prefix: a list-valued ENVIRONMENT property
    # does not survive test discovery whole.
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
      "/usr/bin/env;QT_QPA_PLATFORM=offscreen;SDL_AUDIODRIVER=dummy;TZ=UTC")
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
      PROPERTIES ${properties_${program}})
  endforeach()
endfunction()

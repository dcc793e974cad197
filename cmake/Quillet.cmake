# Helpers shared by every folder.

# quillet_deliverable(<target> OUTPUT_NAME <file base> [SUFFIX .so|.tsp]
#                     EXPORTS <version script> SOURCES ... [LIBS ...])
# A shared library in the program folder that links its own units statically, binds its own symbols
# first (-Bsymbolic) and exports only what its version script lists.
function(quillet_deliverable target)
  cmake_parse_arguments(D "" "OUTPUT_NAME;SUFFIX;EXPORTS" "SOURCES;LIBS" ${ARGN})
  if(NOT D_OUTPUT_NAME)
    set(D_OUTPUT_NAME ${target})
  endif()
  if(NOT D_SUFFIX)
    set(D_SUFFIX ".so")
  endif()
  if(NOT D_EXPORTS)
    message(FATAL_ERROR "quillet_deliverable(${target}): EXPORTS <version script> is required")
  endif()
  get_filename_component(script ${D_EXPORTS} ABSOLUTE)
  add_library(${target} SHARED ${D_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${D_OUTPUT_NAME}
    SUFFIX ${D_SUFFIX}
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${QUILLET_BIN_DIR}
    LINK_DEPENDS ${script})
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic -Wl,--version-script=${script})
  if(D_LIBS)
    target_link_libraries(${target} PRIVATE ${D_LIBS})
  endif()
endfunction()

# quillet_test(<target> SOURCES ... [LIBS ...] [LABELS unit|integration|ui [stress]] [TIMEOUT s] [SERIAL])
# A GoogleTest executable whose cases are registered with CTest under the given labels.
# SERIAL is for cases that play audio in real time and judge what they hear: at most two such cases run at once
# (quillet_test_locks below), while other tests go on beside them, and they get the label "realtime". They take one
# of CTest's slots like any test: CTest starts a test that needs more slots only when that many are free at once,
# which, among short tests that keep taking each freed slot, happens only once the others are done, and the cases
# then ran one by one at the end of the run on an otherwise idle machine. Their program holds the real-time lane
# (testsupport/RealTimeLane.h), with every thread and program its cases start: the other programs of a busy machine
# then cannot hold back the time those cases judge. Tests labelled "stress" get 300 s unless told otherwise.
function(quillet_test target)
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    if("stress" IN_LIST T_LABELS)
      set(T_TIMEOUT 300)
    else()
      set(T_TIMEOUT 120)
    endif()
  endif()
  if(T_SERIAL)
    list(APPEND T_SOURCES ${PROJECT_SOURCE_DIR}/testsupport/RealTimeLaneEnvironment.cpp)
  endif()
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} quillet_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  # The cases are listed right after the link, while the build still runs other steps in parallel; listing them
  # when CTest starts would run every test program's listing one after another before the first test.
  gtest_discover_tests(${target}
    DISCOVERY_MODE POST_BUILD
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${target}_TESTS
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # Labels are set after discovery by a file of our own: gtest_discover_tests would split a list of labels into
  # separate properties, and "unit;stress" would lose its second label.
  # The order CTest starts tests in is by cost, highest first. Once a run has measured them, the cost of each test is
  # its time (CTest keeps it in Testing/Temporary/CTestCostData.txt), so the longest start first and none becomes the
  # tail of a parallel run. A fresh build folder has no times yet: integration and stress cases, which wait on peers
  # and real time, then start first, those allowed the longest time (the program-level suites) before the others.
  # The real-time cases always come before every other test: they run one at a time, so each next one should take
  # the first slot that frees once the one before has ended.
  set(labels "${T_LABELS}")
  set(cost_data ${CMAKE_BINARY_DIR}/Testing/Temporary/CTestCostData.txt)
  if(T_SERIAL)
    list(APPEND labels realtime)  # scripts/test.sh starts the ThreadSanitizer passes once these are done
    set(cost "  set_tests_properties(\${${target}_TESTS} PROPERTIES COST 100000)\n")
  elseif("integration" IN_LIST T_LABELS OR "stress" IN_LIST T_LABELS)
    string(CONCAT cost "  if(NOT EXISTS \"${cost_data}\")\n"
                       "    set_tests_properties(\${${target}_TESTS} PROPERTIES COST ${T_TIMEOUT})\n"
                       "  endif()\n")
  else()
    set(cost "")
  endif()
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${labels_file}
    "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\n${cost}endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  if(T_SERIAL)
    quillet_test_locks(${target} quillet_realtime_audio)
  endif()
endfunction()

# quillet_test_locks(<target> <lock>...): no two cases that hold one of these locks run at once. The lock
# quillet_realtime_audio stands for one of two lanes of real-time audio cases, given to the target's cases in turn
# across the whole run, so that two such cases run at once and no more. Given again for a target, the last call's
# locks hold. No lock stands for a port: every program a test starts listens on a port found free (a call's media
# port too: a channel passes over up to 50 ports that others hold), so the cases of programs that call run side
# by side.
function(quillet_test_locks target)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_locks.cmake)
  string(CONCAT text
    "if(${target}_TESTS)\n"
    "  if(NOT DEFINED quillet_realtime_lane)\n"
    "    set(quillet_realtime_lane 0)\n"
    "  endif()\n"
    "  foreach(test IN LISTS ${target}_TESTS)\n"
    "    set(locks \"${ARGN}\")\n"
    "    list(TRANSFORM locks REPLACE \"^quillet_realtime_audio$\" \"quillet_realtime_audio_\${quillet_realtime_lane}\")\n"
    "    if(\"${ARGN}\" MATCHES \"quillet_realtime_audio\")\n"
    "      math(EXPR quillet_realtime_lane \"(\${quillet_realtime_lane} + 1) % 2\")\n"
    "    endif()\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK \"\${locks}\")\n"
    "  endforeach()\n"
    "endif()\n")
  file(WRITE ${file} "${text}")
  # CTest adds up the locks a test is given, so the file is read once however often it is written.
  get_property(included DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  if(NOT file IN_LIST included)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endif()
endfunction()

# quillet_fuzz(<target> SOURCES ... [LIBS ...])
# A libFuzzer target, built only in the clang fuzz build (QUILLET_FUZZ), where every unit is compiled with
# coverage instrumentation; scripts/test.d/ runs each target briefly.
function(quillet_fuzz target)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT QUILLET_FUZZ)
    return()
  endif()
  add_executable(${target} ${F_SOURCES})
  target_link_libraries(${target} PRIVATE ${F_LIBS})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
endfunction()

# kestu_library(NAME DEPS... [TEST_DEPS...] [SERIAL_SUITES...]): the static
# library of one folder. Sources are every .cpp of the folder but tests
# (*_test.cpp) and other platforms' files (*_macos.cpp); tests are gathered into
# one test binary per folder, run through CTest one suite per entry
# (kestu_test_groups). SERIAL_SUITES names the suites that must run alone.
function(kestu_library name)
  cmake_parse_arguments(K "" "" "DEPS;TEST_DEPS;SERIAL_SUITES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*/*_test.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|_macos)\\.cpp$")
  if(srcs)
    add_library(kestu_${name} STATIC ${srcs} ${K_EXTRA_SOURCES})
    target_include_directories(kestu_${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(kestu_${name} PUBLIC ${K_DEPS})
  else()
    add_library(kestu_${name} INTERFACE)
    target_include_directories(kestu_${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(kestu_${name} INTERFACE ${K_DEPS})
  endif()
  if(KESTU_TESTS AND tests)
    add_executable(kestu_${name}_tests ${tests})
    target_link_libraries(kestu_${name}_tests PRIVATE kestu_${name} kestu_testing ${K_TEST_DEPS} GTest::gmock GTest::gtest_main)
    kestu_test_groups(kestu_${name}_tests ${name} "${K_SERIAL_SUITES}")
  endif()
endfunction()

# kestu_test_groups(TARGET PREFIX SERIAL): one CTest entry per GoogleTest suite
# of the test binary, named "<PREFIX>:<suite>". Starting a sanitised process
# and checking it for leaks costs more than most tests, so a suite shares one
# process. The suites are listed after each link (cmake/test_groups.cmake);
# the entries pick the list up when CTest starts.
function(kestu_test_groups target prefix serial)
  kestu_group_entries(${target} ${prefix} "${serial}" "" "" "")
endfunction()

# kestu_window_test_groups(TARGET PREFIX TIMEOUT <seconds> [BUS] [ENV NAME=VALUE...]):
# the same one entry per suite for a test binary that opens windows, each entry
# run under its own private X server (and with BUS a private session bus) by
# testing/run_under_xvfb.sh with the given variables. An entry that cannot run
# for want of a tool is skipped; TIMEOUT is each suite's room on a loaded machine.
function(kestu_window_test_groups target prefix)
  cmake_parse_arguments(K "BUS" "TIMEOUT" "ENV" ${ARGN})
  set(launcher ${CMAKE_SOURCE_DIR}/testing/run_under_xvfb.sh)
  if(K_BUS)
    list(APPEND launcher --bus)
  endif()
  kestu_group_entries(${target} ${prefix} "" "${launcher}" "${K_ENV}" "${K_TIMEOUT}")
endfunction()

# The two halves of the entries of one test binary: the list of its suites,
# written by cmake/test_groups.cmake after each link, and the file CTest
# includes, which reads that list once it exists.
function(kestu_group_entries target prefix serial launcher assign timeout)
  set(groups ${CMAKE_CURRENT_BINARY_DIR}/${target}_groups.cmake)
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:${target}> -DPREFIX=${prefix} -DOUT=${groups} "-DSERIAL=${serial}"
            "-DLAUNCHER=${launcher}" "-DASSIGN=${assign}" "-DTIMEOUT=${timeout}"
            -P ${CMAKE_SOURCE_DIR}/cmake/test_groups.cmake
    BYPRODUCTS ${groups}
    VERBATIM)
  set(entries ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(WRITE ${entries}
       "if(EXISTS [==[${groups}]==])\n  include([==[${groups}]==])\nelse()\n  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${entries})
endfunction()

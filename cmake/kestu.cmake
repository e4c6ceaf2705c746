# kestu_library(NAME DEPS...): the static library of one folder.
# Sources are every .cpp of the folder but tests (*_test.cpp) and other
# platforms' files (*_macos.cpp); tests are gathered into one test binary
# per folder, run through CTest.
function(kestu_library name)
  cmake_parse_arguments(K "" "" "DEPS;TEST_DEPS" ${ARGN})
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
    gtest_discover_tests(kestu_${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "KESTU_TEST=1")
  endif()
endfunction()

# kelvoran_module(NAME SOURCES... [DEPS ...])
# One static library per subsystem; all of them together form kelvoran_lib.
function(kelvoran_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(kelvoran_${name} STATIC ${M_SOURCES})
  target_include_directories(kelvoran_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kelvoran_${name} PUBLIC ${M_DEPS})
  set_property(GLOBAL APPEND PROPERTY KELVORAN_MODULES kelvoran_${name})
endfunction()

# kelvoran_test(NAME SOURCES... [DEPS ...]): one GoogleTest binary per subsystem.
function(kelvoran_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${name} ${T_SOURCES})
  target_link_libraries(test_${name} PRIVATE kelvoran_lib kelvoran_test_support ${T_DEPS} GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND test_${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

# Test registration. Every CTest name follows one rule, so that a name tells
# where its source is:
# - a test program: <folder>_<main file stem>, the folder being the one under
#   tests/ that holds it (tests/output/unload_test.cpp: output_unload_test);
# - a script check: the script's stem (check_dll_tables.sh: check_dll_tables),
#   with a suffix of its own where one script checks two things.

# The folder under tests/ of the current CMakeLists.txt, with / as _.
function(kq_test_folder out)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" folder "${folder}")
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# kq_add_test(SOURCES main.cpp ... [LIBS ...] [ENV ...] [TIMEOUT s] [NAME_OUT var])
# One GoogleTest executable, registered as one CTest test of the same name,
# <folder>_<stem of the first source>. In the Windows build it runs under
# Wine through the cross-compiling emulator. NAME_OUT receives the name.
function(kq_add_test)
  cmake_parse_arguments(T "" "TIMEOUT;NAME_OUT" "SOURCES;LIBS;ENV" ${ARGN})
  list(GET T_SOURCES 0 main)
  get_filename_component(stem ${main} NAME_WE)
  kq_test_folder(folder)
  set(name ${folder}_${stem})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
  if(T_NAME_OUT)
    set(${T_NAME_OUT} ${name} PARENT_SCOPE)
  endif()
endfunction()

# kq_add_check(SCRIPT file [SUFFIX s] [ARGS ...] [NAME_OUT var])
# One script check, named for the script's stem (and _<suffix>).
function(kq_add_check)
  cmake_parse_arguments(C "" "SCRIPT;SUFFIX;NAME_OUT" "ARGS" ${ARGN})
  get_filename_component(name ${C_SCRIPT} NAME_WE)
  if(C_SUFFIX)
    set(name ${name}_${C_SUFFIX})
  endif()
  add_test(NAME ${name} COMMAND ${C_SCRIPT} ${C_ARGS})
  if(C_NAME_OUT)
    set(${C_NAME_OUT} ${name} PARENT_SCOPE)
  endif()
endfunction()

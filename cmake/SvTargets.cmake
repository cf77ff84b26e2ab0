# Helpers that turn a source folder into its library target and a test folder into its tests.
#
# Every library target takes all the .cpp files below its folder, so adding a file needs no
# CMake edit. A folder may add its own build steps (generated tables, extra links) in *.cmake
# files beside its sources; they are included after the target exists, with SV_TARGET set.

set(SV_SOURCE_ROOT ${PROJECT_SOURCE_DIR}/src)

function(sv_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  # Headers are listed too, so Qt's meta-object compiler sees every Q_OBJECT header at once.
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*.ui ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  # A program's entry point (main.cpp) belongs to its executable, not to the library.
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${SV_SOURCE_ROOT} ${CMAKE_CURRENT_BINARY_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads ${CMAKE_DL_LIBS})
  set(SV_TARGET ${name})
  file(GLOB fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  foreach(fragment ${fragments})
    include(${fragment})
  endforeach()
endfunction()

# sv_tests(<label> LIBS <libs...> [TIMEOUTS <exe> <seconds> ...]): one executable per *_test.cpp
# (GoogleTest) or *_qtest.cpp (QTest, run offscreen) below the current folder, each test
# labelled <label>. TIMEOUTS gives the tests of a GoogleTest executable a time limit of their
# own: for tests whose input makes a slow algorithm take minutes where a sound one takes
# milliseconds, so that the slow one fails without the test measuring any time itself.
function(sv_tests label)
  cmake_parse_arguments(ARG "" "" "LIBS;TIMEOUTS" ${ARGN})
  file(GLOB_RECURSE gtests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB_RECURSE qtests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_qtest.cpp)
  foreach(src ${gtests})
    get_filename_component(base ${src} NAME_WE)
    set(exe ${label}_${base})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} sv_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    set(timeout)
    list(FIND ARG_TIMEOUTS ${exe} at)
    if(at GREATER -1)
      math(EXPR at "${at} + 1")
      list(GET ARG_TIMEOUTS ${at} seconds)
      set(timeout TIMEOUT ${seconds})
    endif()
    # The time limit goes before ENVIRONMENT: the discovered tests get the properties as one
    # flat list, in which the environment's two entries no longer form a name-value pair.
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${label} ${timeout} ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endforeach()
  foreach(src ${qtests})
    get_filename_component(base ${src} NAME_WE)
    set(exe ${label}_${base})
    add_executable(${exe} ${src})
    set_target_properties(${exe} PROPERTIES AUTOMOC ON AUTOUIC ON)
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} sv_testsupport Qt6::Test)
    add_test(NAME ${exe} COMMAND ${exe})
    set_tests_properties(${exe} PROPERTIES LABELS ${label}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;SV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()

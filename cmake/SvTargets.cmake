# Helpers that turn a source folder into its library target and a test folder into its tests.
#
# Every library target takes all the .cpp files below its folder, so adding a file needs no
# CMake edit. A folder may add its own build steps (generated tables, extra links) in *.cmake
# files beside its sources; they are included after the target exists, with SV_TARGET set.

set(SV_SOURCE_ROOT ${PROJECT_SOURCE_DIR}/src)

# Each library compiles its files in batches of SV_LIBRARY_UNITY_BATCH (a unity build): the
# standard library's, Qt's and our own headers are parsed, and their templates instantiated, once
# per batch instead of once per file, which halves the libraries' cold compile time
# (bench/README.md). Batching joins the files' file-local names, so the files of one library give
# their file-local helpers names of their own, and no file leaves a namespace opened (using
# namespace at file scope) or a macro defined for the files after it. Whoever edits one file of a
# library often can configure with -DSV_LIBRARY_UNITY=OFF. Sixteen files a batch: on two cores
# a cold build spends its time compiling, and a batch of sixteen costs less than two of eight
# (the libraries 302 step-seconds in batches of eight, 257 in batches of sixteen); on many cores
# the fewer, longer batches leave cores idle at the end sooner.
option(SV_LIBRARY_UNITY "Compile the files of each library in batches" ON)
set(SV_LIBRARY_UNITY_BATCH 16 CACHE STRING "Files per batch when SV_LIBRARY_UNITY is on")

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
  if(SV_LIBRARY_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${SV_LIBRARY_UNITY_BATCH})
  endif()
  target_include_directories(${name} PUBLIC ${SV_SOURCE_ROOT} ${CMAKE_CURRENT_BINARY_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads ${CMAKE_DL_LIBS})
  get_target_property(automoc ${name} AUTOMOC)
  if(automoc)
    # Qt's meta-object compiler runs here on each header, without the include folders that
    # automatic moc hands it: with them it reads every header it can reach, all of QtWidgets for
    # each of our headers (0.55 s a header, where the header alone takes 0.02 s; 24 processor-
    # seconds for the tools' and dialogs' 30), and what it writes for our classes is the same.
    # A header without a class for it gives an empty file, so a Q_OBJECT added later is seen
    # without a new configure. The results are compiled together, in one file of their own.
    set_target_properties(${name} PROPERTIES AUTOMOC OFF)
    set(moc_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_moc)
    set(mocs "// Generated: the meta-object code of ${name}'s headers.\n")
    foreach(header ${sources})
      if(header MATCHES "\\.h$")
        file(RELATIVE_PATH base ${CMAKE_CURRENT_SOURCE_DIR} ${header})
        string(REGEX REPLACE "\\.h$" "" base ${base})
        string(REPLACE "/" "_" base ${base})
        add_custom_command(OUTPUT ${moc_dir}/moc_${base}.cpp
          COMMAND Qt6::moc --no-notes ${header} -o ${moc_dir}/moc_${base}.cpp
          DEPENDS ${header} Qt6::moc
          COMMENT "Generating moc_${base}.cpp" VERBATIM)
        target_sources(${name} PRIVATE ${moc_dir}/moc_${base}.cpp)
        set_source_files_properties(${moc_dir}/moc_${base}.cpp PROPERTIES HEADER_FILE_ONLY ON SKIP_AUTOGEN ON)
        string(APPEND mocs "#include \"moc_${base}.cpp\"\n")
      endif()
    endforeach()
    file(CONFIGURE OUTPUT ${moc_dir}/mocs.cpp CONTENT "${mocs}")
    target_sources(${name} PRIVATE ${moc_dir}/mocs.cpp)
    set_source_files_properties(${moc_dir}/mocs.cpp PROPERTIES SKIP_AUTOGEN ON SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  set(SV_TARGET ${name})
  file(GLOB fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  foreach(fragment ${fragments})
    include(${fragment})
  endforeach()
endfunction()

# sv_tests(<label> LIBS <libs...> [SEPARATE <name>...] [TIMEOUTS <name> <seconds> ...]):
# the tests of every *_test.cpp (GoogleTest) and *_qtest.cpp (QTest, run offscreen) below the
# current folder, labelled <label>, in one executable, <label>_tests: every test file compiled
# on its own, but the headers of GoogleTest, Qt and the standard library parsed once
# (precompiled) and one link in place of one per file. Each GoogleTest test is a ctest test of
# its own, Suite.Name; each QTest file is one ctest test, <label>_<file name without .cpp>,
# running `<label>_tests <that name>`. Every test runs in a process of its own.
#
# A GoogleTest file named in SEPARATE or TIMEOUTS (as <label>_<file name without .cpp>) keeps an
# executable of its own, of that name. SEPARATE: for files whose test suites have the names of
# another file's suites with other fixtures (GoogleTest takes a suite name for one fixture per
# program, and instantiates a parameterised suite's tests with every instantiation of the
# name). TIMEOUTS gives a file's tests a time limit of their own: for tests whose input makes a
# slow algorithm take minutes where a sound one takes milliseconds, so that the slow one fails
# without the test measuring any time itself.
#
# The tests' own code is compiled with SV_TEST_OPTIMIZE (-Og: optimised for debugging, in
# about half the time -O2 takes over GoogleTest's macros); the libraries under test, and the
# test helpers in tests/support, keep the build type's optimisation. Debug information is
# SV_DEBUG_INFO's everywhere unless SV_TEST_DEBUG_INFO sets the test files' own: to step
# through a test's own variables in a debugger, configure with -DSV_TEST_DEBUG_INFO=-g.
set(SV_TEST_OPTIMIZE -Og CACHE STRING
    "Optimisation of the test files' own code in non-Debug builds (empty: the build type's)")
set(SV_TEST_DEBUG_INFO "" CACHE STRING
    "Debug information of the test files' own code in non-Debug builds (empty: SV_DEBUG_INFO's)")

# Each test executable compiles its files in batches of SV_TEST_UNITY_BATCH (a unity build):
# one compile then parses the common headers and instantiates GoogleTest's and the standard
# library's templates once for the whole batch, which saves about 40% of the test files'
# compile time on a cold build (bench/README.md); sixteen files a batch, as for the libraries
# (the test executables 400 step-seconds in batches of eight, 325 in batches of sixteen). The
# cost is the edit of one test file, which recompiles its whole batch; whoever edits one file
# often can configure with -DSV_TEST_UNITY=OFF. Batching joins the files' file-local names:
# two files of one executable need names of their own for their helpers (a helper of another
# file that shares the name is at best a redefinition, at worst the better overload).
option(SV_TEST_UNITY "Compile the test files of each test executable in batches" ON)
set(SV_TEST_UNITY_BATCH 16 CACHE STRING "Test files per batch when SV_TEST_UNITY is on")

# The executable that holds the tests of the file whose tests used to be executable <name>
# (<label>_<file name without .cpp>), in <var>; empty when there is none.
function(sv_test_executable var name)
  get_property(exe GLOBAL PROPERTY SV_TEST_EXECUTABLE_${name})
  set(${var} ${exe} PARENT_SCOPE)
endfunction()

function(sv_add_test_executable exe label libs sources)
  add_executable(${exe} ${sources})
  target_link_libraries(${exe} PRIVATE ${libs} sv_testmain sv_testsupport GTest::gtest GTest::gmock)
  target_compile_definitions(${exe} PRIVATE SV_TEST_LABEL="${label}")
  if(SV_TEST_UNITY)
    set_target_properties(${exe} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${SV_TEST_UNITY_BATCH})
    # GCC warns of a test class (external linkage) whose fixture lives in an anonymous namespace
    # unless the fixture is in the main file, a guard against headers; in a batch no test file
    # is the main file, though each is still compiled once.
    target_compile_options(${exe} PRIVATE
      $<$<AND:$<CXX_COMPILER_ID:GNU>,$<BOOL:$<TARGET_PROPERTY:UNITY_BUILD>>>:-Wno-subobject-linkage>)
    # A batch includes its files by absolute path, so from another clone the compiler cache
    # misses in its direct mode and falls back to hashing the preprocessed batch; that text
    # holds the path too, in every __FILE__ of GoogleTest's macros, unless __FILE__ is named
    # from the project folder (the cache hashes the map's option, not its path).
    target_compile_options(${exe} PRIVATE
      $<$<BOOL:$<TARGET_PROPERTY:UNITY_BUILD>>:-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=>)
  endif()
  foreach(option ${SV_TEST_OPTIMIZE} ${SV_TEST_DEBUG_INFO})
    target_compile_options(${exe} PRIVATE $<$<NOT:$<CONFIG:Debug>>:${option}>)
  endforeach()
  if(CCACHE_PROGRAM)
    # ccache takes compiles that use a precompiled header only when told to leave the header's
    # macros and time stamps to the compiler, which checks them itself (-Winvalid-pch).
    set(sloppiness pch_defines,time_macros)
    if(DEFINED ENV{CCACHE_SLOPPINESS})
      set(sloppiness "$ENV{CCACHE_SLOPPINESS},${sloppiness}")
    endif()
    set_target_properties(${exe} PROPERTIES
      CXX_COMPILER_LAUNCHER "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=${sloppiness};${CCACHE_PROGRAM}")
  endif()
  list(FILTER sources INCLUDE REGEX "_qtest\\.cpp$")
  if(sources)
    set_target_properties(${exe} PROPERTIES AUTOMOC ON AUTOUIC ON)
    target_link_libraries(${exe} PRIVATE sv_qtest)
    # Each QTest file declares its test class itself and includes its <file>.moc. moc is run on
    # it here, without the include folders that automatic moc would hand it: moc reads every
    # header it can find, all of QtWidgets and QtTest for one test file (1.7 s a file, where the
    # file alone takes 0.01 s), and what it generates for these classes is the same either way.
    set(moc_dir ${CMAKE_CURRENT_BINARY_DIR}/${exe}_moc)
    foreach(src ${sources})
      get_filename_component(base ${src} NAME_WE)
      add_custom_command(OUTPUT ${moc_dir}/${base}.moc
        COMMAND Qt6::moc ${src} -o ${moc_dir}/${base}.moc
        DEPENDS ${src} Qt6::moc
        COMMENT "Generating ${base}.moc" VERBATIM)
      target_sources(${exe} PRIVATE ${moc_dir}/${base}.moc)
      set_source_files_properties(${src} PROPERTIES SKIP_AUTOMOC ON)
    endforeach()
    target_include_directories(${exe} PRIVATE ${moc_dir})
  endif()
endfunction()

function(sv_tests label)
  cmake_parse_arguments(ARG "" "" "LIBS;SEPARATE;TIMEOUTS" ${ARGN})
  file(GLOB_RECURSE gtests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB_RECURSE qtests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_qtest.cpp)
  set(exe ${label}_tests)
  set(environment "QT_QPA_PLATFORM=offscreen;SV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  set(shared)
  foreach(src ${gtests})
    get_filename_component(base ${src} NAME_WE)
    set(name ${label}_${base})
    set(timeout)
    list(FIND ARG_TIMEOUTS ${name} at)
    if(at GREATER -1)
      math(EXPR at "${at} + 1")
      list(GET ARG_TIMEOUTS ${at} seconds)
      set(timeout TIMEOUT ${seconds})
    endif()
    if(timeout OR name IN_LIST ARG_SEPARATE)
      sv_add_test_executable(${name} ${label} "${ARG_LIBS}" ${src})
      # The time limit goes before ENVIRONMENT: the discovered tests get the properties as one
      # flat list, in which the environment's two entries no longer form a name-value pair.
      gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
        PROPERTIES LABELS ${label} ${timeout} ENVIRONMENT "${environment}")
      set_property(GLOBAL PROPERTY SV_TEST_EXECUTABLE_${name} ${name})
    else()
      list(APPEND shared ${src})
      set_property(GLOBAL PROPERTY SV_TEST_EXECUTABLE_${name} ${exe})
    endif()
  endforeach()
  foreach(src ${qtests})
    get_filename_component(base ${src} NAME_WE)
    set_property(GLOBAL PROPERTY SV_TEST_EXECUTABLE_${label}_${base} ${exe})
  endforeach()
  if(NOT shared AND NOT qtests)
    return()
  endif()

  set(sources ${shared} ${qtests})
  sv_add_test_executable(${exe} ${label} "${ARG_LIBS}" "${sources}")
  # Compiled file by file, the headers nearly every test file includes are parsed once for the
  # executable. Named as an include ("support/..."), not by path, so that the generated header
  # that includes it is the same in every clone and the compiler cache finds it from another
  # folder too. A batch parses them once anyway: there the precompiled header (9 s to make, 26 s
  # with Qt) saved nothing in the batches' compile.
  if(NOT SV_TEST_UNITY)
    if(qtests)
      target_precompile_headers(${exe} PRIVATE [["support/precompiled_qt.h"]])
    else()
      target_precompile_headers(${exe} PRIVATE [["support/precompiled.h"]])
    endif()
  endif()
  if(shared)
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
      PROPERTIES LABELS ${label} ENVIRONMENT "${environment}")
  endif()
  foreach(src ${qtests})
    get_filename_component(base ${src} NAME_WE)
    add_test(NAME ${label}_${base} COMMAND ${exe} ${label}_${base})
    set_tests_properties(${label}_${base} PROPERTIES LABELS ${label} ENVIRONMENT "${environment}")
  endforeach()
endfunction()

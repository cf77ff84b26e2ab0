# Compiler flags shared by every target of the project.
add_compile_options(-Wall -Wextra)

# Outside a Debug build every target carries line tables only (-g1): enough for every stack trace,
# sanitizer report and profile, in three quarters of the compile time full debug information
# takes (the build type's -g). Configure with -DSV_DEBUG_INFO=-g to see variables in a debugger.
set(SV_DEBUG_INFO -g1 CACHE STRING
    "Debug information in non-Debug builds (empty: the build type's)")
foreach(option ${SV_DEBUG_INFO})
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:${option}>)
endforeach()
if(SV_WERROR)
  add_compile_options(-Werror)
endif()

if(SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "FUZZ=ON needs clang: -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Every sanitizer report ends the run, so libFuzzer keeps the input as a crash file: without
  # -fno-sanitize-recover an undefined-behaviour report is only printed and the run goes on.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
endif()

# lld links several times faster than the default linker (the test executables pull in whole
# static libraries and Qt); used where it is installed, the default linker elsewhere.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld SV_HAVE_LLD)
if(SV_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

find_package(Threads REQUIRED)

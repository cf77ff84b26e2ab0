# Compiler flags shared by every target of the project.
add_compile_options(-Wall -Wextra)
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

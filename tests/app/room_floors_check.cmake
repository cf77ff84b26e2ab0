# The check of the rooms' floors on a small tree of its own: it passes includes that point down
# and fails on one that points up, on a relative one and on a folder outside the order.
#
#   cmake -DCHECK=<check_room_floors.cmake> -DWORK=<scratch folder> -P room_floors_check.cmake

cmake_minimum_required(VERSION 3.25)

set(root ${WORK}/app)
file(REMOVE_RECURSE ${root})
file(WRITE ${root}/ground/base.h "#pragma once\n#include <string>\n")
file(WRITE ${root}/upper/user.h "#pragma once\n#include \"app/ground/base.h\"\n#include \"app/upper/other.h\"\n")
file(WRITE ${root}/upper/form.ui "<header>app/ground/base.h</header>\n")

# Runs the check on the tree; expect_fault is empty when it must pass, else a text its report names.
function(expect_check expect_fault)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} "-DROOMS=ground;upper" -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expect_fault STREQUAL "")
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "the check refused includes that point down:\n${out}")
    endif()
  elseif(result EQUAL 0)
    message(FATAL_ERROR "the check passed a tree with ${expect_fault}")
  elseif(NOT out MATCHES "${expect_fault}")
    message(FATAL_ERROR "the check failed without naming ${expect_fault}:\n${out}")
  endif()
endfunction()

expect_check("")

file(WRITE ${root}/ground/lean.cpp "#include \"app/ground/base.h\"\n  #  include \"app/upper/user.h\"\n")
expect_check("ground/lean.cpp: #  include \"app/upper/user.h\"")
file(REMOVE ${root}/ground/lean.cpp)

file(WRITE ${root}/ground/form.ui "<header>app/upper/user.h</header>\n")
expect_check("ground/form.ui")
file(REMOVE ${root}/ground/form.ui)

file(WRITE ${root}/ground/relative.h "#include \"../upper/user.h\"\n")
expect_check("ground/relative.h")
file(REMOVE ${root}/ground/relative.h)

file(MAKE_DIRECTORY ${root}/loose)
expect_check("loose/")
file(REMOVE_RECURSE ${root}/loose)

expect_check("")

# Checks the floors of the application's rooms: a file of a room includes only its own room and
# the rooms below it, so that no two rooms lean on each other and the ground room on none.
#
#   cmake -DROOT=<src/app> "-DROOMS=<ground room>;...;<top room>" -P check_room_floors.cmake
#
# Every "app/<room>/..." include of every header, source and form below ROOT/<room> is read
# (the libraries' link order catches only what is linked; an inline function or a type from
# above would pass it). Fails, naming each file and include, on an include of a higher room
# or of a folder that is no room, on a relative include (it hides the room it reaches), and on
# a folder of ROOT that has no place in ROOMS.

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED ROOT OR NOT DEFINED ROOMS)
  message(FATAL_ERROR "usage: cmake -DROOT=<folder> -DROOMS=<room;...> -P check_room_floors.cmake")
endif()

set(faults)
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${ROOT} ${ROOT}/*)
foreach(entry ${entries})
  if(IS_DIRECTORY ${ROOT}/${entry} AND NOT entry IN_LIST ROOMS)
    list(APPEND faults "${entry}/: a room without a floor (add it to the order of rooms)")
  endif()
endforeach()

set(below)
foreach(room ${ROOMS})
  if(NOT IS_DIRECTORY ${ROOT}/${room})
    list(APPEND faults "${room}/: no such room")
  endif()
  list(APPEND below ${room})
  file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${room}/*.h ${ROOT}/${room}/*.cpp ${ROOT}/${room}/*.ui)
  list(SORT files)
  foreach(file ${files})
    # The includes of C++ code and the custom widgets' headers of Qt's forms.
    file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]|<header>")
    foreach(line ${lines})
      string(STRIP "${line}" line)
      if(line MATCHES "[\"<>]app/([^/\">]*)/")
        if(NOT CMAKE_MATCH_1 IN_LIST below)
          list(APPEND faults "${file}: ${line} (a room above ${room} or no room)")
        endif()
      elseif(line MATCHES "[\"<>]\\.\\./" OR line MATCHES "/\\.\\./")
        list(APPEND faults "${file}: ${line} (a relative include: name the room)")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Includes against the order of rooms (${ROOMS}):\n  ${text}")
endif()

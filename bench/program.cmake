# The real-program benchmark pings the program's window over X11 (Xlib) and writes library
# lines with the application's own formatter (sv_app).
if(TARGET program_bench)
  find_package(X11 QUIET)
  if(X11_FOUND AND TARGET sv_app)
    target_link_libraries(program_bench PRIVATE sv_app X11::X11)
    if(TARGET sonovault)
      add_dependencies(program_bench sonovault)
    endif()
    # --stalls preloads this into the program to find where its window's thread stalls.
    add_library(sv_stall_probe MODULE ${CMAKE_CURRENT_SOURCE_DIR}/stall_probe.cpp)
    target_link_libraries(sv_stall_probe PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
    add_dependencies(program_bench sv_stall_probe)
    target_compile_definitions(program_bench PRIVATE SV_STALL_PROBE_LIBRARY="$<TARGET_FILE:sv_stall_probe>")
  else()
    set_target_properties(program_bench PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endif()

# The real-program benchmark pings the program's window over X11 (Xlib) and writes library
# lines with the application's own formatter (sv_app).
if(TARGET program_bench)
  find_package(X11 QUIET)
  if(X11_FOUND AND TARGET sv_app)
    target_link_libraries(program_bench PRIVATE sv_app X11::X11)
    if(TARGET sonovault)
      add_dependencies(program_bench sonovault)
    endif()
  else()
    set_target_properties(program_bench PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endif()

# The album wizard's rules live in the application library.
if(TARGET wizard_sort_bench)
  if(TARGET sv_app)
    target_link_libraries(wizard_sort_bench PRIVATE sv_app)
  else()
    set_target_properties(wizard_sort_bench PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endif()

# The CDDB reply readers live in the application library, which the other benchmarks do not
# link; without it (no Qt) this benchmark is not built with the rest.
if(TARGET cddb_reply_bench)
  if(TARGET sv_app)
    target_link_libraries(cddb_reply_bench PRIVATE sv_app)
  else()
    set_target_properties(cddb_reply_bench PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endif()

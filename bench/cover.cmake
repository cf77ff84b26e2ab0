# Showing covers goes through the application library; the pictures are made with libjpeg's
# encoder, which the graphics library links.
if(TARGET cover_bench)
  if(TARGET sv_app)
    target_link_libraries(cover_bench PRIVATE sv_app)
  else()
    set_target_properties(cover_bench PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endif()

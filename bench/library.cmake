# The library benchmark runs the application's library code (sv_app) and reads the same
# generated files through TagLib for comparison.
if(TARGET library_bench AND TARGET sv_app)
  target_link_libraries(library_bench PRIVATE sv_app)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(SV_LIB_TAGLIB QUIET IMPORTED_TARGET taglib)
    if(SV_LIB_TAGLIB_FOUND)
      target_link_libraries(library_bench PRIVATE PkgConfig::SV_LIB_TAGLIB)
      target_compile_definitions(library_bench PRIVATE SV_HAVE_TAGLIB=1)
    endif()
  endif()
endif()

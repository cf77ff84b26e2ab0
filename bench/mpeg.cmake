# The MPEG benchmark opens the same files through TagLib (fast audio properties) beside our
# MPEG file class; TagLib is linked here and nowhere else.
find_package(PkgConfig QUIET)
if(TARGET mpeg_bench AND PKG_CONFIG_FOUND)
  pkg_check_modules(SV_TAGLIB QUIET IMPORTED_TARGET taglib)
  if(SV_TAGLIB_FOUND)
    target_link_libraries(mpeg_bench PRIVATE PkgConfig::SV_TAGLIB)
    target_compile_definitions(mpeg_bench PRIVATE SV_HAVE_TAGLIB=1)
  endif()
endif()

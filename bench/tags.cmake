# The tag benchmark compares our readers and writers with TagLib on the same files. TagLib is
# linked into the benchmark only, never into the program.
find_package(PkgConfig QUIET)
if(TARGET tags_bench AND PkgConfig_FOUND)
  pkg_check_modules(TAGLIB QUIET IMPORTED_TARGET taglib)
  if(TAGLIB_FOUND)
    target_link_libraries(tags_bench PRIVATE PkgConfig::TAGLIB)
    target_compile_definitions(tags_bench PRIVATE SV_HAVE_TAGLIB=1)
  endif()
endif()

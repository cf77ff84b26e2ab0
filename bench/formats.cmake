# The formats benchmark opens the same Ogg, FLAC and WAV files through TagLib (fast audio
# properties) beside the audio file façade; TagLib is linked here and nowhere else.
find_package(PkgConfig QUIET)
if(TARGET formats_bench AND PKG_CONFIG_FOUND)
  pkg_check_modules(SV_TAGLIB_FORMATS QUIET IMPORTED_TARGET taglib)
  if(SV_TAGLIB_FORMATS_FOUND)
    target_link_libraries(formats_bench PRIVATE PkgConfig::SV_TAGLIB_FORMATS)
    target_compile_definitions(formats_bench PRIVATE SV_HAVE_TAGLIB=1)
  endif()
endif()

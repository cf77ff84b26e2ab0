# The collator is opened at run time by the soname of the ICU installed beside the build
# (libicu<major>, a runtime package only: no headers needed); its major version is also the
# suffix of every ICU symbol.
file(GLOB _sv_icu_i18n /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/libicui18n.so.* /usr/lib/libicui18n.so.*)
set(_sv_icu_major 0)
foreach(_lib ${_sv_icu_i18n})
  if(_lib MATCHES "libicui18n\\.so\\.([0-9]+)$")
    set(_sv_icu_major ${CMAKE_MATCH_1})
  endif()
endforeach()
if(_sv_icu_major EQUAL 0)
  message(STATUS "ICU runtime not found: the wide string lists compare in code-point order")
endif()
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/collation.cpp PROPERTIES
  COMPILE_DEFINITIONS SV_ICU_MAJOR=${_sv_icu_major})

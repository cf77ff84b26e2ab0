# Generates the Unicode data resources from Debian's unicode-data package at build time.
set(SV_UCD_DIR /usr/share/unicode CACHE PATH "Unicode Character Database folder")
set(SV_UCD_PYTHON /usr/bin/python3 CACHE FILEPATH "Interpreter for the Unicode table generator")
set(_sv_ucd_out ${CMAKE_CURRENT_BINARY_DIR}/unicode_resources.cpp)
set(_sv_ucd_inputs)
foreach(_f UnicodeData.txt CaseFolding.txt SpecialCasing.txt PropList.txt BidiMirroring.txt
        DerivedNormalizationProps.txt)
  if(NOT EXISTS ${SV_UCD_DIR}/${_f})
    message(FATAL_ERROR "${SV_UCD_DIR}/${_f} is missing: install the unicode-data package")
  endif()
  list(APPEND _sv_ucd_inputs ${SV_UCD_DIR}/${_f})
endforeach()
add_custom_command(
  OUTPUT ${_sv_ucd_out}
  COMMAND ${SV_UCD_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/unicode_data_gen.py ${SV_UCD_DIR} ${_sv_ucd_out}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/unicode_data_gen.py ${_sv_ucd_inputs}
  COMMENT "Generating the Unicode data resources"
  VERBATIM)
target_sources(${SV_TARGET} PRIVATE ${_sv_ucd_out})

# The Unicode tests compare our tables and normalization with ICU's answers.
find_package(ICU REQUIRED COMPONENTS uc i18n)
foreach(test core_unicode_data_test core_unicode_normalization_test core_wide_strings_test
        core_wide_string_list_test)
  sv_test_executable(exe ${test})
  if(exe)
    target_link_libraries(${exe} PRIVATE ICU::uc ICU::i18n)
  endif()
endforeach()

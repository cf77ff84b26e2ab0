# The Unicode benchmark runs ICU's normalizer and case-blind comparison beside ours.
find_package(ICU REQUIRED COMPONENTS uc i18n)
if(TARGET unicode_bench)
  target_link_libraries(unicode_bench PRIVATE ICU::uc ICU::i18n)
endif()

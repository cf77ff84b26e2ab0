# The fuzz targets' replay against the code they cover: the covered code of the application
# library, and the targets' replay builds, which it runs.
if(TARGET fuzz_replay_bench)
  if(TARGET sv_app)
    target_link_libraries(fuzz_replay_bench PRIVATE sv_app)
    target_compile_definitions(fuzz_replay_bench PRIVATE SV_FUZZ_DIR="${PROJECT_BINARY_DIR}/fuzz")
    add_dependencies(fuzz_replay_bench apev2_fuzz spk_fuzz cover_search_fuzz)
  else()
    set_target_properties(fuzz_replay_bench PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endif()

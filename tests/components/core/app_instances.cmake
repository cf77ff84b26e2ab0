# A second program for the single-instance tests, which need real running copies.
add_executable(sv_instance_helper ${CMAKE_CURRENT_LIST_DIR}/instance_helper.cpp)
target_link_libraries(sv_instance_helper PRIVATE sv_core)
sv_test_executable(exe core_app_instances_test)
if(exe)
  add_dependencies(${exe} sv_instance_helper)
  target_compile_definitions(${exe} PRIVATE SV_INSTANCE_HELPER="$<TARGET_FILE:sv_instance_helper>")
endif()

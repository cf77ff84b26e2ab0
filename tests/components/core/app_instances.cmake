# A second program for the single-instance tests, which need real running copies.
add_executable(sv_instance_helper ${CMAKE_CURRENT_LIST_DIR}/instance_helper.cpp)
target_link_libraries(sv_instance_helper PRIVATE sv_core)
if(TARGET core_app_instances_test)
  add_dependencies(core_app_instances_test sv_instance_helper)
  target_compile_definitions(core_app_instances_test PRIVATE SV_INSTANCE_HELPER="$<TARGET_FILE:sv_instance_helper>")
endif()

# A second program for the single-instance tests, which need real running copies. Its path is
# given to their file alone: a path among the executable's definitions would make its
# precompiled header differ from one clone to another.
add_executable(sv_instance_helper ${CMAKE_CURRENT_LIST_DIR}/instance_helper.cpp)
target_link_libraries(sv_instance_helper PRIVATE sv_core)
sv_test_executable(exe core_app_instances_test)
if(exe)
  add_dependencies(${exe} sv_instance_helper)
  set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/app_instances_test.cpp APPEND PROPERTY
    COMPILE_DEFINITIONS SV_INSTANCE_HELPER="$<TARGET_FILE:sv_instance_helper>")
endif()

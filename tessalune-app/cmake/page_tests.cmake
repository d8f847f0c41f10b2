# The page's end-to-end tests (tests/gui_page_*_test.cpp): the built program with its webroot in
# the build tree, driven through the back-end's test driver. What they leave for a reader
# (screenshots, the program's output) goes to page-test-output in the build tree.
if(TARGET tessalune_app_test_support)
  target_compile_definitions(tessalune_app_test_support PRIVATE
    TESSALUNE_PROGRAM="$<TARGET_FILE:tessalune>"
    TESSALUNE_PAGE_RESOURCES="${CMAKE_BINARY_DIR}/share/tessalune"
    TESSALUNE_PAGE_TEST_OUTPUT="${CMAKE_CURRENT_BINARY_DIR}/page-test-output")
endif()
file(GLOB page_gui_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/gui_page_*_test.cpp)
foreach(test_src ${page_gui_tests})
  get_filename_component(test_name ${test_src} NAME_WE)
  if(TARGET tessalune_app_${test_name})
    add_dependencies(tessalune_app_${test_name} tessalune)
    # Without the back-end's test hooks the program has no driver to connect.
    if(NOT TESSALUNE_TEST_HOOKS)
      set_tests_properties(tessalune_app.${test_name} PROPERTIES DISABLED TRUE)
    endif()
  endif()
endforeach()
# The flood test runs its flood script as another user, and floods the largest page file.
if(TARGET tessalune_app_gui_page_flood_test)
  target_compile_definitions(tessalune_app_gui_page_flood_test PRIVATE
    TESSALUNE_FLOOD_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/tests/support/loopback_flood.py"
    TESSALUNE_PAGE_RESOURCES="${CMAKE_BINARY_DIR}/share/tessalune")
endif()

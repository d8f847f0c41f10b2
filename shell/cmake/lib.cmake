# Build pieces of the shell's own module: GLib for the full Unicode lower-case mapping of file
# extensions; GTK and WebKit for the windows (the GTK back-end).
find_package(PkgConfig REQUIRED)
pkg_check_modules(SHELL_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
target_link_libraries(shell PUBLIC desktop_gtk PRIVATE PkgConfig::SHELL_GLIB)

# The end-to-end test starts the built program with a test page of its own.
if(TARGET shell_gui_app_test)
  add_dependencies(shell_gui_app_test tessalune)
  target_compile_definitions(shell_gui_app_test PRIVATE TESSALUNE_PROGRAM="$<TARGET_FILE:tessalune>"
                                                        SHELL_GUI_WEBROOT="${CMAKE_CURRENT_SOURCE_DIR}/tests/gui_webroot")
endif()

# The end-to-end update tests install the built program as a bundle, with a test page of its own.
foreach(t shell_gui_update_recovery_test shell_gui_update_menu_test shell_gui_update_quit_test
         shell_gui_update_descriptors_test)
  if(TARGET ${t})
    add_dependencies(${t} tessalune)
  endif()
endforeach()
if(TARGET shell_test_support)
  target_compile_definitions(shell_test_support PRIVATE
    TESSALUNE_PROGRAM="$<TARGET_FILE:tessalune>"
    SHELL_GUI_UPDATE_WEBROOT="${CMAKE_CURRENT_SOURCE_DIR}/tests/gui_update_webroot")
endif()

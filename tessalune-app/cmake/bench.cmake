# The start-up benchmark: the built program against a bare WebKitGTK window of our own, both
# started under a private Xvfb display by the benchmark itself.
if(TARGET tessalune_app_startup_bench)
  pkg_check_modules(TESSALUNE_BENCH_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  add_executable(tessalune_bare_webview bench/bare_webview.cpp)
  target_link_libraries(tessalune_bare_webview PRIVATE PkgConfig::TESSALUNE_BENCH_WEBKIT)
  add_dependencies(tessalune_app_startup_bench tessalune tessalune_bare_webview)
  target_compile_definitions(tessalune_app_startup_bench PRIVATE
    TESSALUNE_PROGRAM="$<TARGET_FILE:tessalune>"
    TESSALUNE_BARE_WEBVIEW="$<TARGET_FILE:tessalune_bare_webview>"
    TESSALUNE_BUILD_WEBROOT="${build_webroot}")
endif()

# The preview's cost while simulating: the built program, driven through the back-end's test
# driver with the page tests' program support (linked to every benchmark; the program's
# output goes where the page tests' does), under a private Xvfb.
if(TARGET tessalune_app_page_fps_bench)
  add_dependencies(tessalune_app_page_fps_bench tessalune)
endif()

# The start soak (bench/start_loop.cpp): a manual tool for a loaded machine, built with the
# benchmarks but never run by `make bench` or CI.
if(TESSALUNE_BENCH AND TARGET tessalune_app_test_support)
  add_executable(tessalune_start_loop bench/start_loop.cpp)
  target_link_libraries(tessalune_start_loop PRIVATE tessalune_app_test_support tessalune_warnings)
  add_dependencies(tessalune_start_loop tessalune)
endif()

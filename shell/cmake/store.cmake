# Build pieces of the store module (crash-test child, benchmarks).

# The crash test starts this program over and over and kills it at random moments while it writes.
add_executable(shell_store_crash_child tests/store_crash_child.cpp)
target_link_libraries(shell_store_crash_child PRIVATE shell_test_support tessalune_warnings)
add_dependencies(shell_unit_tests shell_store_crash_child)
target_compile_definitions(shell_unit_tests PRIVATE
  TESSALUNE_STORE_CRASH_CHILD="$<TARGET_FILE:shell_store_crash_child>")

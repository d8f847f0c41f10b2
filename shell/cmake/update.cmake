# Build pieces of the update machinery and its reports: install ids are version-4 UUIDs.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TESSALUNE_SHELL_UUID REQUIRED IMPORTED_TARGET uuid)
target_link_libraries(shell PRIVATE PkgConfig::TESSALUNE_SHELL_UUID)

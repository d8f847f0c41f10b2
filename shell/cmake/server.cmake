# Build pieces of the page server module (display font, fuzz targets).

# Base64 of saved files is decoded with libsodium's strict decoder.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TESSALUNE_SHELL_SODIUM REQUIRED IMPORTED_TARGET libsodium)
target_link_libraries(shell PRIVATE PkgConfig::TESSALUNE_SHELL_SODIUM)

# The display font: the bold face of a packaged free typeface, made into WOFF2 at build time.
find_program(TESSALUNE_WOFF2_COMPRESS woff2_compress REQUIRED)
set(TESSALUNE_DISPLAY_FACE /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
    CACHE FILEPATH "TrueType face served as the recovery page's display font")
set(server_generated ${CMAKE_CURRENT_BINARY_DIR}/server_generated)
set(display_font ${server_generated}/veduru-display-bold.woff2)
add_custom_command(
  OUTPUT ${display_font}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${server_generated}
  COMMAND ${CMAKE_COMMAND} -E copy ${TESSALUNE_DISPLAY_FACE} ${server_generated}/veduru-display-bold.ttf
  COMMAND ${TESSALUNE_WOFF2_COMPRESS} ${server_generated}/veduru-display-bold.ttf
  DEPENDS ${TESSALUNE_DISPLAY_FACE}
  COMMENT "Compressing the display font to WOFF2" VERBATIM)
add_custom_target(shell_display_font DEPENDS ${display_font})

# Compiled-in files: the recovery page template and the font, as constant data.
function(shell_server_incbin symbol file out)
  set(INCBIN_SYMBOL ${symbol})
  string(REPLACE "\\" "\\\\" INCBIN_FILE "${file}")
  string(REPLACE "\"" "\\\"" INCBIN_FILE "${INCBIN_FILE}")
  configure_file(${PROJECT_SOURCE_DIR}/tessalune-app/incbin.S.in ${out} @ONLY)
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS ${file})
endfunction()
shell_server_incbin(tessalune_recovery_template ${CMAKE_CURRENT_SOURCE_DIR}/pages/checking-for-update.html
                    ${server_generated}/recovery_template.S)
shell_server_incbin(tessalune_display_font ${display_font} ${server_generated}/display_font.S)
target_sources(shell PRIVATE ${server_generated}/recovery_template.S ${server_generated}/display_font.S)
add_dependencies(shell shell_display_font)

# The tests compare the served font with the generated file and run the template's checks.
foreach(t shell_unit_tests)
  if(TARGET ${t})
    target_compile_definitions(${t} PRIVATE TESSALUNE_DISPLAY_FONT_FILE="${display_font}")
  endif()
endforeach()

# libFuzzer targets (fuzz/<name>.cpp): the request path decoder, the save-file body reader, and
# the store's name decoding and settings reader.
tessalune_fuzzers(shell
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/src/server/path_decode.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/src/server/webroot_path.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/src/server/save_file_request.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/src/common/json_reader.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/src/store/names.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/src/store/settings_file.cpp
          ${PROJECT_SOURCE_DIR}/platform/base/src/json_limits.cpp
          ${PROJECT_SOURCE_DIR}/platform/base/src/json_text.cpp
          ${PROJECT_SOURCE_DIR}/platform/base/src/number_format.cpp
          ${PROJECT_SOURCE_DIR}/platform/base/src/percent.cpp
          ${PROJECT_SOURCE_DIR}/platform/base/src/utf8.cpp
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/src
           ${PROJECT_SOURCE_DIR}/platform/base/include
  LIBS fmt::fmt nlohmann_json::nlohmann_json)

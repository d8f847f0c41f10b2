# The page: its files named one by one (only these are compiled in), three.js vendored from
# web/node_modules (installed by `make deps` with npm ci) into a staged copy in the build tree,
# and the node tests of its pure modules.
set(TESSALUNE_STAGED_FILES
  index.html
  assets/favicon.ico
  tessalune/index.js
  tessalune/app.js
  tessalune/page_ui.js
  tessalune/editor.js
  tessalune/runs.js
  tessalune/runs_view.js
  tessalune/files_panel.js
  tessalune/library.js
  tessalune/native.js
  tessalune/local_data.js
  tessalune/preview.js
  tessalune/chart_view.js
  tessalune/ask.js
  tessalune/page.css
  tessalune/lib/base64.js
  tessalune/lib/chain.js
  tessalune/lib/chart.js
  tessalune/lib/colour_names.js
  tessalune/lib/css_colours.js
  tessalune/lib/errors.js
  tessalune/lib/fabric_map.js
  tessalune/lib/files.js
  tessalune/lib/frames.js
  tessalune/lib/history.js
  tessalune/lib/init.js
  tessalune/lib/instructions.js
  tessalune/lib/kept_results.js
  tessalune/lib/machine_pace.js
  tessalune/lib/knitout.js
  tessalune/lib/knitout_read.js
  tessalune/lib/net.js
  tessalune/lib/run_rules.js
  tessalune/lib/run_states.js
  tessalune/lib/run_cost.js
  tessalune/lib/run_stats.js
  tessalune/lib/time_left.js
  tessalune/lib/settings.js
  tessalune/lib/stillness.js
  tessalune/lib/stitch_net.js
  tessalune/lib/stored.js
  tessalune/lib/swatch.js
  tessalune/lib/tube.js
  tessalune/lib/typed_fields.js
  tessalune/lib/vec3.js
  tessalune/lib/yarns.js)
set(page_source_dir ${CMAKE_CURRENT_SOURCE_DIR}/staged)
set(page_three_dir ${CMAKE_CURRENT_SOURCE_DIR}/web/node_modules/three)
# [file in the three package, place in the staged copy]
set(page_vendor_files
  build/three.module.min.js vendor/three/three.module.min.js
  examples/jsm/controls/OrbitControls.js vendor/three/addons/controls/OrbitControls.js
  LICENSE vendor/three/LICENSE.txt)

if(NOT EXISTS ${page_three_dir}/package.json)
  message(WARNING "three.js is not installed in ${page_three_dir}: run make deps")
endif()

set(staged_dir ${CMAKE_CURRENT_BINARY_DIR}/staged)
list(TRANSFORM TESSALUNE_STAGED_FILES PREPEND ${page_source_dir}/ OUTPUT_VARIABLE page_sources)
set(page_copy_commands)
set(page_vendor_sources)
set(page_vendor_placed)
list(LENGTH page_vendor_files page_vendor_count)
math(EXPR page_vendor_last "${page_vendor_count} - 1")
foreach(i RANGE 0 ${page_vendor_last} 2)
  math(EXPR j "${i} + 1")
  list(GET page_vendor_files ${i} from)
  list(GET page_vendor_files ${j} to)
  list(APPEND page_vendor_sources ${page_three_dir}/${from})
  list(APPEND page_vendor_placed ${to})
  list(APPEND page_copy_commands COMMAND ${CMAKE_COMMAND} -E copy ${page_three_dir}/${from} ${staged_dir}/${to})
endforeach()
list(APPEND TESSALUNE_STAGED_FILES ${page_vendor_placed})
list(TRANSFORM TESSALUNE_STAGED_FILES PREPEND ${staged_dir}/ OUTPUT_VARIABLE staged_paths)

add_custom_command(
  OUTPUT ${staged_paths}
  COMMAND ${CMAKE_COMMAND} -E remove_directory ${staged_dir}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${page_source_dir} ${staged_dir}
  ${page_copy_commands}
  DEPENDS ${page_sources} ${page_vendor_sources} ${CMAKE_CURRENT_SOURCE_DIR}/web/package-lock.json
  COMMENT "Staging the page with three.js" VERBATIM)

find_program(TESSALUNE_NODE node)
if(NOT TESSALUNE_NODE)
  message(FATAL_ERROR "node was not found: the page's tests need Node.js (make deps installs it)")
endif()
if(TESSALUNE_NODE)
  add_test(NAME tessalune_app.page_modules COMMAND ${TESSALUNE_NODE} --test
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/web-tests)
  set_tests_properties(tessalune_app.page_modules PROPERTIES LABELS unit TIMEOUT 120)
endif()

# A node test of the page's modules that drives the GPU through the command driver.
function(add_page_gpu_test name script)
  add_test(NAME tessalune_app.${name} COMMAND ${TESSALUNE_NODE} --test ${script}
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/web-tests)
  string(REPLACE "_" "-" data ${name})
  set_tests_properties(tessalune_app.${name} PROPERTIES LABELS gpu PROCESSORS 2 TIMEOUT 600
    ENVIRONMENT "${TESSALUNE_GPU_ENV};TESSALUNE_INVOKE=$<TARGET_FILE:tessalune-invoke>;XDG_DATA_HOME=${CMAKE_CURRENT_BINARY_DIR}/${data}-data")
endfunction()

if(TESSALUNE_NODE)
  # The page's knitting simulated on the GPU.
  add_page_gpu_test(gpu_knit_sim gpu/knit_sim_gpu.mjs)
  # Every stitch pattern settled on the GPU, at two sizes.
  add_page_gpu_test(gpu_settle_presets gpu/settle_presets_gpu.mjs)
endif()

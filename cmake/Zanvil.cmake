# Build helpers shared by every component.
#
# A component is a folder such as src/framework/time or platform/win. Its
# library name is the folder path below src/ (or platform/) with '/' turned
# into '_' (framework_time, platform_win). Sources are found by glob: every
# .cpp except *_test.cpp is library code, every *_test.cpp is test code.
# The CTest label is the subsystem folder (framework, physics, platform ...).

set(ZANVIL_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

function(zanvil_component_name out_name out_label)
  file(RELATIVE_PATH rel ${ZANVIL_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" ";" parts "${rel}")
  list(GET parts 0 top)
  if(top STREQUAL "src")
    list(REMOVE_AT parts 0)
    list(GET parts 0 label)
  else()
    set(label ${top})
    if(top STREQUAL "platform")
    else()
      list(REMOVE_AT parts 0)
    endif()
  endif()
  string(REPLACE ";" "_" name "${parts}")
  set(${out_name} ${name} PARENT_SCOPE)
  set(${out_label} ${label} PARENT_SCOPE)
endfunction()

# zanvil_library([NAME n] [DEPS libs...] [PRIVATE_DEPS libs...]
#                [TEST_DEPS libs...] [EXTRA_SRCS files...]
#                [LIBS system-libs...] [TEST_LIBS system-libs...])
# Builds the folder's library zanvil::<name> and, when *_test.cpp files
# exist, the test program <name>_test registered with CTest.
function(zanvil_library)
  cmake_parse_arguments(Z "" "NAME" "DEPS;PRIVATE_DEPS;TEST_DEPS;EXTRA_SRCS;LIBS;TEST_LIBS" ${ARGN})
  zanvil_component_name(auto_name label)
  if(NOT Z_NAME)
    set(Z_NAME ${auto_name})
  endif()
  file(GLOB_RECURSE all_srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  # A subfolder with its own CMakeLists.txt is a component of its own (such
  # as a test-support library beside the code it serves): not ours to build.
  file(GLOB_RECURSE own_lists CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(l IN LISTS own_lists)
    get_filename_component(d ${l} DIRECTORY)
    set(kept)
    foreach(f IN LISTS all_srcs)
      string(FIND "${f}" "${d}/" at)
      if(NOT at EQUAL 0)
        list(APPEND kept ${f})
      endif()
    endforeach()
    set(all_srcs ${kept})
  endforeach()
  set(lib_srcs)
  set(test_srcs)
  foreach(f IN LISTS all_srcs)
    if(f MATCHES "_test\\.cpp$")
      list(APPEND test_srcs ${f})
    elseif(f MATCHES "_testutil\\.cpp$")
      list(APPEND test_srcs ${f})
    else()
      list(APPEND lib_srcs ${f})
    endif()
  endforeach()
  list(APPEND lib_srcs ${Z_EXTRA_SRCS})
  zanvil_aliases(deps ${Z_DEPS})
  zanvil_aliases(private_deps ${Z_PRIVATE_DEPS})
  zanvil_aliases(test_deps ${Z_TEST_DEPS})
  if(lib_srcs)
    add_library(${Z_NAME} STATIC ${lib_srcs})
    target_include_directories(${Z_NAME} PUBLIC ${ZANVIL_ROOT}/src ${ZANVIL_ROOT})
    target_link_libraries(${Z_NAME} PUBLIC ${deps} ${Z_LIBS} Threads::Threads)
    target_link_libraries(${Z_NAME} PRIVATE ${private_deps})
  else()
    if(Z_PRIVATE_DEPS)
      message(FATAL_ERROR "${Z_NAME} has no sources of its own, so nothing can use PRIVATE_DEPS privately")
    endif()
    add_library(${Z_NAME} INTERFACE)
    target_include_directories(${Z_NAME} INTERFACE ${ZANVIL_ROOT}/src ${ZANVIL_ROOT})
    target_link_libraries(${Z_NAME} INTERFACE ${deps} ${Z_LIBS} Threads::Threads)
  endif()
  add_library(zanvil::${Z_NAME} ALIAS ${Z_NAME})
  # What the include check needs to know of this component.
  set_property(GLOBAL APPEND PROPERTY ZANVIL_COMPONENTS ${Z_NAME})
  set_target_properties(${Z_NAME} PROPERTIES
      ZANVIL_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}
      ZANVIL_DEPS "${deps}"
      ZANVIL_PRIVATE_DEPS "${private_deps}"
      ZANVIL_TEST_DEPS "${test_deps}")
  if(test_srcs)
    zanvil_test(NAME ${Z_NAME}_test LABEL ${label} SRCS ${test_srcs}
                DEPS zanvil::${Z_NAME} ${test_deps} ${Z_TEST_LIBS})
  endif()
endfunction()

# zanvil_aliases(out names...)
# Our own libraries are named by their zanvil:: alias, so that a misspelt
# dependency stops the configure step (CMake knows every "::" name must be
# a target) instead of turning into a "-lmisspelt" at link time. A name
# that already holds "::" (zanvil::x, ZLIB::ZLIB) is kept as it stands.
function(zanvil_aliases out)
  set(result)
  foreach(d IN LISTS ARGN)
    if(d MATCHES "::" OR d MATCHES "^-" OR d MATCHES "^\\$<")
      list(APPEND result ${d})
    else()
      list(APPEND result zanvil::${d})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# zanvil_test(NAME n LABEL l SRCS files... DEPS targets...
#             [SHARDS part=filter... [SHARD_COSTS costs...]])
# With SHARDS the program is registered once per part, as <n>.<part>
# running the cases its GoogleTest filter names (the last part best takes
# the rest, "-" and the others' patterns, so that no new case is missed),
# each with the cost given at its place in SHARD_COSTS.
function(zanvil_test)
  cmake_parse_arguments(Z "" "NAME;LABEL" "SRCS;DEPS;SHARDS;SHARD_COSTS" ${ARGN})
  add_executable(${Z_NAME} ${Z_SRCS})
  target_link_libraries(${Z_NAME} PRIVATE ${Z_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(ZANVIL_SANITIZE)
    # The sanitizer build compiles the libraries at -O1 (CMakeLists.txt); a
    # test's own files run too briefly to pay for it.
    target_compile_options(${Z_NAME} PRIVATE -O0)
  endif()
  target_compile_definitions(${Z_NAME} PRIVATE
      ZANVIL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
      ZANVIL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(TARGET zanvil_test_pch)
    target_precompile_headers(${Z_NAME} REUSE_FROM zanvil_test_pch)
  endif()
  if(NOT Z_SHARDS)
    zanvil_gtest_program(${Z_NAME} ${Z_LABEL})
    return()
  endif()
  set(index 0)
  foreach(shard IN LISTS Z_SHARDS)
    if(NOT shard MATCHES "^([A-Za-z0-9_]+)=(.+)$")
      message(FATAL_ERROR "${Z_NAME}: a shard is part=filter, not \"${shard}\"")
    endif()
    zanvil_gtest_program(${Z_NAME} ${Z_LABEL} PART ${CMAKE_MATCH_1} FILTER "${CMAKE_MATCH_2}")
    list(LENGTH Z_SHARD_COSTS costs)
    if(index LESS costs)
      list(GET Z_SHARD_COSTS ${index} cost)
      set_tests_properties(${Z_NAME}.${CMAKE_MATCH_1} PROPERTIES COST ${cost})
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()

# GoogleTest's and GoogleMock's headers were about a third of each test
# file's compile, and most test programs are one file, which a unity build
# cannot help: every zanvil_test program takes them precompiled once, here.
# A precompiled header is used only when its compile matches the user's
# (GCC warns otherwise, and the CI build's warnings are errors): this host is
# compiled as zanvil_test compiles a test's files: a program (-fPIE, not a
# library's -fPIC), -O0 included. The tests' own definitions (their data
# folders) are not read by those headers.
# Under a compiler cache the header's users hit the cache only with
# CCACHE_SLOPPINESS=pch_defines,time_macros (scripts/test sets it).
function(zanvil_test_pch_host)
  if(NOT ZANVIL_TEST_PCH OR TARGET zanvil_test_pch)
    return()
  endif()
  add_executable(zanvil_test_pch ${ZANVIL_ROOT}/cmake/test_pch.cpp)
  target_link_libraries(zanvil_test_pch PRIVATE GTest::gtest GTest::gmock)
  set_target_properties(zanvil_test_pch PROPERTIES UNITY_BUILD OFF)
  if(ZANVIL_SANITIZE)
    target_compile_options(zanvil_test_pch PRIVATE -O0)
  endif()
  target_precompile_headers(zanvil_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

# zanvil_gtest_program(target label [PART name FILTER filter]
#                      [ENVIRONMENT entries...])
# CTest runs a test program whole, once: started once per case, the
# sanitizer programs spent most of a two-core CI run starting and checking
# for leaks at exit. One case alone: bin/<program> --gtest_filter=Suite.Case.
# With PART, the test <target>.<name> runs only the cases FILTER names.
function(zanvil_gtest_program target label)
  cmake_parse_arguments(Z "" "PART;FILTER" "ENVIRONMENT" ${ARGN})
  set(name ${target})
  set(filter)
  if(Z_PART)
    set(name ${target}.${Z_PART})
    set(filter "--gtest_filter=${Z_FILTER}")
  endif()
  add_test(NAME ${name} COMMAND ${target} --gtest_also_run_disabled_tests --gtest_brief=1 ${filter}
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES LABELS ${label} TIMEOUT 900)
  if(Z_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${Z_ENVIRONMENT}")
  endif()
endfunction()

# zanvil_bench(NAME n SRCS files... DEPS targets... [CI_ARGS args...])
# Benchmarks live in bench/; declare them from the component that owns the
# code under measurement so that components stay independent. CTest runs
# each once, briefly (label "bench" beside the component's), so that none
# breaks unseen: a few iterations, or fewer benchmarks when CI_ARGS filters
# them, with ZANVIL_BENCH_BRIEF=1 (bench/brief_run.h) for those whose one
# iteration is long. A benchmark that skips with an error fails that run.
function(zanvil_bench)
  if(NOT ZANVIL_BENCH)
    return()
  endif()
  cmake_parse_arguments(Z "" "NAME" "SRCS;DEPS;LIBS;CI_ARGS" ${ARGN})
  add_executable(${Z_NAME}_bench ${Z_SRCS})
  zanvil_aliases(deps ${Z_DEPS})
  target_link_libraries(${Z_NAME}_bench PRIVATE ${deps} ${Z_LIBS} benchmark::benchmark)
  if(ZANVIL_SANITIZE)
    # As a test's own files: CI runs each bench for a moment only. Built at
    # -O1, the heap bench's plain new/delete replay has every block it frees
    # reported lost by the leak check (not yet understood); at -O0 none.
    # A bench's own file is a harness around the libraries it times, and
    # they keep their sanitizers; instrumenting the harness too made a
    # bench's compile half as long again, for about 60 benches on a
    # two-core CI run.
    target_compile_options(${Z_NAME}_bench PRIVATE -O0 -fno-sanitize=all)
  endif()
  # bench/ headers, also for a benchmark that links none of our libraries.
  target_include_directories(${Z_NAME}_bench PRIVATE ${ZANVIL_ROOT})
  zanvil_component_name(ignored label)
  add_test(NAME bench.${Z_NAME} COMMAND ${Z_NAME}_bench --benchmark_min_time=0.01 ${Z_CI_ARGS})
  set_tests_properties(bench.${Z_NAME} PROPERTIES LABELS "${label};bench" TIMEOUT 300
                       ENVIRONMENT ZANVIL_BENCH_BRIEF=1 FAIL_REGULAR_EXPRESSION "ERROR OCCURRED")
endfunction()

# zanvil_fuzz(NAME n SRCS files... DEPS targets... CORPUS dirs...)
# The entry point defines LLVMFuzzerTestOneInput. With ZANVIL_FUZZ (clang)
# it becomes a libFuzzer target; in every build it also links into a replay
# driver that CTest runs over the seed corpus and kept crash cases.
function(zanvil_fuzz)
  cmake_parse_arguments(Z "" "NAME;LABEL" "SRCS;DEPS;CORPUS" ${ARGN})
  if(NOT Z_LABEL)
    zanvil_component_name(ignored Z_LABEL)
  endif()
  # The replay's main is the same for every entry point: compiled once, not
  # once a replay (with its <filesystem> and streams some 3 s of processor
  # time under the sanitizers, for some 60 replays).
  if(NOT TARGET zanvil_fuzz_replay_main)
    add_library(zanvil_fuzz_replay_main OBJECT ${ZANVIL_ROOT}/fuzz/replay_main.cpp)
  endif()
  add_executable(${Z_NAME}_replay ${Z_SRCS})
  zanvil_aliases(deps ${Z_DEPS})
  target_link_libraries(${Z_NAME}_replay PRIVATE zanvil_fuzz_replay_main ${deps})
  add_test(NAME fuzz_replay.${Z_NAME}
           COMMAND ${Z_NAME}_replay ${Z_CORPUS})
  set_tests_properties(fuzz_replay.${Z_NAME} PROPERTIES LABELS ${Z_LABEL})
  if(ZANVIL_FUZZ)
    add_executable(${Z_NAME}_fuzz ${Z_SRCS})
    target_compile_options(${Z_NAME}_fuzz PRIVATE -fsanitize=fuzzer,address)
    target_link_options(${Z_NAME}_fuzz PRIVATE -fsanitize=fuzzer,address)
    target_link_libraries(${Z_NAME}_fuzz PRIVATE ${deps})
  endif()
endfunction()

# After the whole tree is configured, write what the include check reads:
# one line per component, "name<TAB>source dir<TAB>deps<TAB>test deps<TAB>
# private deps",
# the dependency lists holding our own libraries only.
function(zanvil_write_component_manifest)
  get_property(components GLOBAL PROPERTY ZANVIL_COMPONENTS)
  set(text "")
  foreach(c IN LISTS components)
    get_target_property(dir ${c} ZANVIL_SOURCE_DIR)
    foreach(kind deps test_deps private_deps)
      string(TOUPPER "ZANVIL_${kind}" property)
      get_target_property(raw ${c} ${property})
      set(${kind})
      foreach(d IN LISTS raw)
        if(d MATCHES "^zanvil::(.+)$")
          list(APPEND ${kind} ${CMAKE_MATCH_1})
        endif()
      endforeach()
      string(REPLACE ";" "," ${kind} "${${kind}}")
    endforeach()
    string(APPEND text "${c}\t${dir}\t${deps}\t${test_deps}\t${private_deps}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/zanvil_components.tsv "${text}")
endfunction()

# The fixture writers in tools/ and the programs' cores in app/ are plain
# libraries; give each its zanvil:: alias once the tree is read, so that
# tests name them as they name ours.
function(zanvil_alias_tool_libraries)
  get_property(dirs DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  foreach(dir IN LISTS dirs)
    if(NOT dir MATCHES "^${CMAKE_SOURCE_DIR}/(tools|app)/")
      continue()
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "STATIC_LIBRARY" AND NOT TARGET zanvil::${t})
        add_library(zanvil::${t} ALIAS ${t})
      endif()
    endforeach()
  endforeach()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zanvil_alias_tool_libraries)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zanvil_write_component_manifest)

# Files compiled on their own under ZANVIL_UNITY, as target:file: each gives
# a name at file scope (mostly in an anonymous namespace: a Link record per
# link file, helpers and fixtures per test file) that another file of its
# target gives to something else, which is how they are meant to be
# written, so one unit holding both would not compile. The rest of each
# target is still compiled in units. A new clash shows as a redefinition in
# a unity_*.cxx: add the later file here.
set(ZANVIL_UNITY_SKIP_FILES
    boot_draw:src/boot/draw/frame_draw.cpp
    boot_draw:src/boot/draw/world_primitives.cpp
    boot_draw_test:src/boot/draw/world_primitives_test.cpp
    boot_game:src/boot/game/camera_input_link.cpp
    boot_game:src/boot/game/credits_link.cpp
    boot_game:src/boot/game/effect_handles_link.cpp
    boot_game:src/boot/game/effects_play_link.cpp
    boot_game:src/boot/game/gallery_link.cpp
    boot_game:src/boot/game/game_assembly.cpp
    boot_game:src/boot/game/hud_screens_link.cpp
    boot_game:src/boot/game/level_hub_link.cpp
    boot_game:src/boot/game/level_resource_link.cpp
    boot_game:src/boot/game/living_link.cpp
    boot_game:src/boot/game/magnet_link.cpp
    boot_game:src/boot/game/options_link.cpp
    boot_game:src/boot/game/paint_link.cpp
    boot_game:src/boot/game/placement_link.cpp
    boot_game:src/boot/game/puzzle_screens_link.cpp
    boot_game:src/boot/game/radial_link.cpp
    boot_game:src/boot/game/radial_screens_link.cpp
    boot_game:src/boot/game/render_camera_link.cpp
    boot_game:src/boot/game/reskin_link.cpp
    boot_game:src/boot/game/rewards_link.cpp
    boot_game:src/boot/game/thumbnail_link.cpp
    boot_game:src/boot/game/tutorial_link.cpp
    boot_game:src/boot/game/wiskel_link.cpp
    boot_game:src/boot/game/world_modes_link.cpp
    boot_services:src/boot/services/string_tables.cpp
    boot_startup:src/boot/startup/frontend_flow_link.cpp
    boot_startup:src/boot/startup/movie_layer_link.cpp
    boot_startup:src/boot/startup/pointer_link.cpp
    boot_startup:src/boot/startup/signin_link.cpp
    boot_startup:src/boot/startup/sound_link.cpp
    boot_startup:src/boot/startup/texture_link.cpp
    boot_startup_test:src/boot/startup/framework_init_test.cpp
    boot_startup_test:src/boot/startup/pointer_link_test.cpp
    effects_orvi:src/effects/orvi/orvi_waveform.cpp
    effects_particles:src/effects/particles/particles.cpp
    effects_scene:src/effects/scene/orvi_light_effects.cpp
    framework_memory_block_allocators:src/framework/memory/block_allocators/orvi_small_alloc.cpp
    framework_memory_test:src/framework/memory/local_allocator_test.cpp
    framework_memory_test:src/framework/memory/memory_handler_test.cpp
    framework_memory_test:src/framework/memory/memory_map_test.cpp
    frontend_hudscreens:src/frontend/hudscreens/level_screens.cpp
    frontend_presentation:src/frontend/presentation/presentation_commands.cpp
    frontend_puzzle:src/frontend/puzzle/puzzle_screens.cpp
    frontend_puzzle_test:src/frontend/puzzle/puzzle_screens_test.cpp
    frontend_puzzle_test:src/frontend/puzzle/ugp_screens_test.cpp
    frontend_storage:src/frontend/storage/storage_tasks.cpp
    frontend_textinput:src/frontend/textinput/virtual_keyboard.cpp
    frontend_textinput_test:src/frontend/textinput/virtual_keyboard_test.cpp
    gameplay_cameras:src/gameplay/cameras/game_cameras.cpp
    gameplay_levelstore:src/gameplay/levelstore/jpeg_codec.cpp
    gameplay_levelstore:src/gameplay/levelstore/stored_layout.cpp
    gameplay_paint:src/gameplay/paint/decorate_style.cpp
    gameplay_paint:src/gameplay/paint/paint_style.cpp
    gameplay_paint:src/gameplay/paint/sticky_tag_style.cpp
    gameplay_paint_test:src/gameplay/paint/decorate_style_test.cpp
    gameplay_paint_test:src/gameplay/paint/paint_style_test.cpp
    gameplay_paint_test:src/gameplay/paint/sticky_tag_style_test.cpp
    gameplay_placement:src/gameplay/placement/placement_drag.cpp
    gameplay_placement:src/gameplay/placement/placement_rules.cpp
    media_movie_player:src/media/movie/player/vp6_video_decoder.cpp
    media_movie_player_test:src/media/movie/player/vp6_video_decoder_test.cpp
    media_vp6:src/media/vp6/vp6_job_decoder.cpp
    media_vp6:src/media/vp6/vp6_transform_sse2.cpp
    media_vp6_test:src/media/vp6/vp6_transform_test.cpp
    net_conn:src/net/conn/proto_upnp.cpp
    net_ssl:src/net/ssl/proto_ssl.cpp
    objects_animation_test:src/objects/animation/animation_plugin_test.cpp
    objects_gob_test:src/objects/gob/selection_effect_test.cpp
    objects_physics_plugin:src/objects/physics_plugin/physics_forces.cpp
    objects_physics_plugin:src/objects/physics_plugin/physics_launcher.cpp
    objects_physics_plugin:src/objects/physics_plugin/physics_plugin.cpp
    objects_physics_plugin:src/objects/physics_plugin/physics_strings.cpp
    objects_physics_plugin:src/objects/physics_plugin/physics_teleport.cpp
    objects_physics_plugin_test:src/objects/physics_plugin/physics_behaviours_test.cpp
    objects_physics_plugin_test:src/objects/physics_plugin/physics_plugin_test.cpp
    online_gallery:src/online/gallery/snapshot_save_flow.cpp
    online_gallery:src/online/gallery/fe_gallery_detailed.cpp
    online_gallery:src/online/gallery/fe_gallery_search.cpp
    online_gallery:src/online/gallery/fe_snapshot_popup.cpp
    online_gallery_test:src/online/gallery/snapshot_save_flow_test.cpp
    online_locker:src/online/locker/item_operations.cpp
    online_locker:src/online/locker/zanvil_locker.cpp
    online_login:src/online/login/online_login.cpp
    online_login_test:src/online/login/online_login_test.cpp
    online_module:src/online/module/online_core.cpp
    online_module:src/online/module/terms_of_service.cpp
    online_snapshot_test:src/online/snapshot/snapshot_save_test.cpp
    physics_engine:src/physics/engine/p2_joint.cpp
    physics_engine_test:src/physics/engine/p2_distance_test.cpp
    platform_d3d9_test:platform/d3d9/rasteriser_test.cpp
    render_framework:src/render/framework/views.cpp
    render_models:src/render/models/model_skins.cpp
    render_models_test:src/render/models/model_render_test.cpp
    render_models_test:src/render/models/model_skins_test.cpp
    service_hub:src/service/hub/network_qos_manager.cpp
    service_hub:src/service/hub/vexil_hub.cpp
    service_hub_test:src/service/hub/user_manager_test.cpp
    services_fs:src/services/fs/stream_buffer.cpp
    services_fs:src/services/fs/win32_device.cpp
    services_streaming:src/services/streaming/slot_manager.cpp
    services_streaming_test:src/services/streaming/sas_module_test.cpp
    services_streaming_test:src/services/streaming/stream_queue_test.cpp
    services_streaming_test:src/services/streaming/stream_reader_test.cpp
    shadercore_frame:src/shadercore/frame/primitive_builder.cpp
    shadercore_frame:src/shadercore/frame/projections.cpp
    shadercore_frame_test:src/shadercore/frame/render_target_textures_test.cpp
    shadercore_textures:src/shadercore/textures/texture_upload.cpp
    zanvil-service:app/zanvil_service/content_store.cpp
    zanvil-service:app/zanvil_service/locker_service.cpp
    zanvil-service:app/zanvil_service/opinion_service.cpp
    zanvil-service:app/zanvil_service/sessions.cpp
)

# A target of one file gains nothing from a unit, and inside one its file
# would count as a header, where GCC rightly warns of a test fixture in an
# anonymous namespace (-Wsubobject-linkage): it compiles as it stands.
function(zanvil_apply_unity_skip)
  foreach(entry IN LISTS ZANVIL_UNITY_SKIP_FILES)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 t)
    list(GET parts 1 f)
    if(NOT TARGET ${t})
      message(AUTHOR_WARNING "ZANVIL_UNITY_SKIP_FILES names ${t}, which is no target")
      continue()
    endif()
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${f} TARGET_DIRECTORY ${t} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(srcs ${t} SOURCES)
      list(FILTER srcs INCLUDE REGEX "\\.(cpp|cc|cxx)$")
      list(LENGTH srcs count)
      if(count LESS 2)
        set_target_properties(${t} PROPERTIES UNITY_BUILD OFF)
      endif()
    endforeach()
  endwhile()
endfunction()

# One plug-in per set of build parameters, all from the same sources.
# The package's texts are this repository's own, wherever the project is.
set(TANDREL_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR}/../packaging)
set(TANDREL_PLUGIN_SOURCES
    ${CMAKE_SOURCE_DIR}/diag/fatal.cpp
    ${CMAKE_SOURCE_DIR}/diag/fatal_advice.cpp
    ${CMAKE_SOURCE_DIR}/diag/fatal_log.cpp
    ${CMAKE_SOURCE_DIR}/diag/fatal_subject.cpp
    ${CMAKE_SOURCE_DIR}/diag/own_log.cpp
    ${CMAKE_SOURCE_DIR}/diag/own_path.cpp
    ${CMAKE_SOURCE_DIR}/diag/run_trace.cpp
    ${CMAKE_SOURCE_DIR}/diag/session_counters.cpp
    ${CMAKE_SOURCE_DIR}/diag/session_report.cpp
    ${CMAKE_SOURCE_DIR}/entry/entry.cpp
    ${CMAKE_SOURCE_DIR}/filter/copy_check.cpp
    ${CMAKE_SOURCE_DIR}/filter/file_digest.cpp
    ${CMAKE_SOURCE_DIR}/filter/load_sibling.cpp
    ${CMAKE_SOURCE_DIR}/filter/module_state.cpp
    ${CMAKE_SOURCE_DIR}/filter/target_claim.cpp
    ${CMAKE_SOURCE_DIR}/host/forwarding.cpp
    ${CMAKE_SOURCE_DIR}/host/reserve_negotiation.cpp
    ${CMAKE_SOURCE_DIR}/host/reserve_requests.cpp
    ${CMAKE_SOURCE_DIR}/pool/channel_waits.cpp
    ${CMAKE_SOURCE_DIR}/pool/filter_instance.cpp
    ${CMAKE_SOURCE_DIR}/pool/identity_digest.cpp
    ${CMAKE_SOURCE_DIR}/pool/lifecycle.cpp
    ${CMAKE_SOURCE_DIR}/pool/load_cover.cpp
    ${CMAKE_SOURCE_DIR}/pool/load_hold.cpp
    ${CMAKE_SOURCE_DIR}/pool/main_module_turn.cpp
    ${CMAKE_SOURCE_DIR}/pool/settings_snapshot.cpp
    ${CMAKE_SOURCE_DIR}/pool/thread_channel.cpp
    ${CMAKE_SOURCE_DIR}/pool/unload.cpp
    ${CMAKE_SOURCE_DIR}/pool/worker.cpp
    ${CMAKE_SOURCE_DIR}/pool/worker_services.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/address_room.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead_buffers.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead_epoch.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead_handing.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead_job.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead_memory.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead_plan.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead_replies.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead_schedule.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead_serving.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/call_copies.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/batch.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/batch_memory.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/batch_plan.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/batch_schedule.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/check_rests.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/frame_slots.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/host_time_sample.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/image_pool.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/input_digests.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/main_frames.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/main_share.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/memory_budget.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/neighbour_offsets.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/page_buffer.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/play_run.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/proc_hook.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ready_frames.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/schedule_choice.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/schedule_settings.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/serial_path.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/served_frames.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/settings_near_misses.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/settings_notes.cpp)

# Every processor a 32-bit host runs on today has SSE2; with it XXH3 hashes
# frames at memory speed.
set(TANDREL_COMPILE_OPTIONS -Wall -Wextra -fno-exceptions -fno-rtti -msse2)

# xxHash is header-only: its one header is copied apart, so that the cross
# compiler sees it without the build machine's other headers.
set(TANDREL_XXHASH_DIR ${CMAKE_BINARY_DIR}/xxhash)
configure_file(/usr/include/xxhash.h ${TANDREL_XXHASH_DIR}/xxhash.h COPYONLY)

function(tandrel_apply_parameters target name workers name_digest extra_digest)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_include_directories(${target} SYSTEM PRIVATE ${TANDREL_XXHASH_DIR})
  target_compile_definitions(${target} PUBLIC
      TANDREL_TARGET_NAME="${name}"
      TANDREL_WORKER_COUNT=${workers}
      TANDREL_EXPECTED_NAME_DIGEST=${name_digest}u
      TANDREL_EXPECTED_EXTRA_DIGEST=${extra_digest}u
      WIN32_LEAN_AND_MEAN NOMINMAX)
endfunction()

function(tandrel_plugin name workers name_digest extra_digest)
  if(NOT name MATCHES "^[A-Za-z0-9_]+$")
    message(FATAL_ERROR "target name '${name}': letters, digits and _ only")
  endif()
  if(workers LESS 2 OR workers GREATER 8)
    message(FATAL_ERROR "worker count ${workers}: 2 to 8")
  endif()
  set(plugin tandrel-${name}-x${workers})
  add_library(${plugin} SHARED ${TANDREL_PLUGIN_SOURCES} ${CMAKE_SOURCE_DIR}/entry/tandrel.def)
  tandrel_apply_parameters(${plugin} ${name} ${workers} ${name_digest} ${extra_digest})
  target_compile_options(${plugin} PRIVATE ${TANDREL_COMPILE_OPTIONS})
  target_link_options(${plugin} PRIVATE ${TANDREL_STATIC_LINK} -Wl,--enable-stdcall-fixup)
  target_link_libraries(${plugin} PRIVATE shlwapi)
  set_target_properties(${plugin} PROPERTIES
      PREFIX "" SUFFIX ".auf"
      RUNTIME_OUTPUT_DIRECTORY ${TANDREL_DIST_DIR}
      LIBRARY_OUTPUT_DIRECTORY ${TANDREL_DIST_DIR})
  # The tool that makes this build's numbered copies, shipped beside it.
  add_executable(${plugin}-copies ${CMAKE_SOURCE_DIR}/tools/copies/make_copies.cpp
      ${CMAKE_SOURCE_DIR}/tools/copies/filter_identity.cpp ${CMAKE_SOURCE_DIR}/pool/identity_digest.cpp)
  tandrel_apply_parameters(${plugin}-copies ${name} ${workers} ${name_digest} ${extra_digest})
  target_link_options(${plugin}-copies PRIVATE ${TANDREL_STATIC_LINK})
  set_target_properties(${plugin}-copies PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TANDREL_DIST_DIR})

  # Its settings file, every setting at its default but the report, which
  # shows the user that it works.
  set(PLUGIN ${plugin}.auf)
  set(STEM ${plugin})
  math(EXPR AFTER "${workers} - 1")
  configure_file(${TANDREL_PACKAGING_DIR}/settings.ini.in ${CMAKE_BINARY_DIR}/packaging/${plugin}.ini @ONLY)

  # One archive per build: the plug-in, its copy tool, its settings file, the
  # user's guide and the reference behind it.
  set(component ${name}-x${workers})
  install(FILES $<TARGET_FILE:${plugin}> $<TARGET_FILE:${plugin}-copies> ${CMAKE_BINARY_DIR}/packaging/${plugin}.ini
          DESTINATION . COMPONENT ${component})
  install(FILES ${CMAKE_SOURCE_DIR}/GUIDE.md ${CMAKE_SOURCE_DIR}/REFERENCE.md DESTINATION . COMPONENT ${component})
  string(TOUPPER ${component} component_upper)
  set_property(GLOBAL APPEND PROPERTY TANDREL_COMPONENTS ${component})

  set_property(GLOBAL APPEND PROPERTY TANDREL_PLUGINS ${plugin})
  set_property(GLOBAL APPEND PROPERTY TANDREL_PLUGIN_PARAMETERS
      "${name}:${workers}:${name_digest}:${extra_digest}")
endfunction()

function(tandrel_plugin_from_list parameters)
  list(LENGTH parameters count)
  if(NOT count EQUAL 4)
    message(FATAL_ERROR "expected <name>;<workers>;<name digest>;<extra digest>, got '${parameters}'")
  endif()
  list(GET parameters 0 name)
  list(GET parameters 1 workers)
  list(GET parameters 2 name_digest)
  list(GET parameters 3 extra_digest)
  tandrel_plugin(${name} ${workers} ${name_digest} ${extra_digest})
endfunction()

function(tandrel_plugin_from_file build_file)
  include(${build_file})
  tandrel_plugin(${TARGET_NAME} ${WORKER_COUNT} ${EXPECTED_NAME_DIGEST} ${EXPECTED_EXTRA_DIGEST})
endfunction()

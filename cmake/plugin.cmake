# One plug-in per set of build parameters, all from the same sources.
# The package's texts are this repository's own, wherever the project is.
set(TANDREL_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR}/../packaging)
set(TANDREL_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
# The version, from the top project's: one header every program includes.
set(TANDREL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${TANDREL_CMAKE_DIR}/version.h.in ${TANDREL_GENERATED_DIR}/tandrel_version.h @ONLY)
configure_file(${TANDREL_CMAKE_DIR}/../LICENSE ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt NEWLINE_STYLE CRLF)
set(TANDREL_PLUGIN_SOURCES
    ${CMAKE_SOURCE_DIR}/diag/fatal.cpp
    ${CMAKE_SOURCE_DIR}/diag/fatal_advice.cpp
    ${CMAKE_SOURCE_DIR}/diag/fatal_log.cpp
    ${CMAKE_SOURCE_DIR}/diag/fatal_subject.cpp
    ${CMAKE_SOURCE_DIR}/diag/language.cpp
    ${CMAKE_SOURCE_DIR}/diag/own_log.cpp
    ${CMAKE_SOURCE_DIR}/diag/own_path.cpp
    ${CMAKE_SOURCE_DIR}/diag/run_trace.cpp
    ${CMAKE_SOURCE_DIR}/diag/session_counters.cpp
    ${CMAKE_SOURCE_DIR}/diag/session_report.cpp
    ${CMAKE_SOURCE_DIR}/diag/texts.cpp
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
    ${CMAKE_SOURCE_DIR}/pool/nothrow_new.cpp
    ${CMAKE_SOURCE_DIR}/pool/settings_snapshot.cpp
    ${CMAKE_SOURCE_DIR}/pool/thread_channel.cpp
    ${CMAKE_SOURCE_DIR}/pool/unload.cpp
    ${CMAKE_SOURCE_DIR}/pool/worker.cpp
    ${CMAKE_SOURCE_DIR}/pool/worker_services.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/memory/address_room.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead/buffers.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead/epoch.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead/handing.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead/job.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead/memory.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/memory/ahead_plan.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead/replies.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead/schedule.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead/serving.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead/call_copies.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/batch/batch.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/batch/memory.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/memory/batch_plan.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/batch/schedule.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead/check_rests.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/frames/frame_slots.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead/host_time_sample.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead/image_pool.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/frames/input_digests.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead/main_frames.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead/main_share.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/memory/budget.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead/neighbour_offsets.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/frames/page_buffer.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead/play_pace.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead/play_run.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/proc_hook.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead/ready_frames.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/memory/room_watch.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/schedule_choice.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/settings/schedule_settings.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/settings/parse.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/settings/twins.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/frames/serial_path.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/ahead/served_frames.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/settings/near_misses.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/settings/notes.cpp)

# The copy tool: its own checks and lines, and the plug-in's settings reader
# for the language the settings file asks for.
set(TANDREL_COPY_TOOL_SOURCES
    ${CMAKE_SOURCE_DIR}/tools/copies/make_copies.cpp
    ${CMAKE_SOURCE_DIR}/tools/copies/filter_identity.cpp
    ${CMAKE_SOURCE_DIR}/tools/copies/copy_texts.cpp
    ${CMAKE_SOURCE_DIR}/tools/copies/console_text.cpp
    ${CMAKE_SOURCE_DIR}/pool/identity_digest.cpp
    ${CMAKE_SOURCE_DIR}/diag/language.cpp
    ${CMAKE_SOURCE_DIR}/diag/texts.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/settings/parse.cpp
    ${CMAKE_SOURCE_DIR}/scheduler/settings/twins.cpp)

# The catalogues of what the user reads: Japanese literals written in UTF-8,
# stored as the code page 932 bytes a Japanese system shows.
set(TANDREL_CATALOGUES ${CMAKE_SOURCE_DIR}/diag/texts.cpp ${CMAKE_SOURCE_DIR}/tools/copies/copy_texts.cpp)
# (tests/CMakeLists.txt says the same for its own targets.)
set_source_files_properties(${TANDREL_CATALOGUES} PROPERTIES COMPILE_OPTIONS -fexec-charset=CP932)

# Every processor a 32-bit host runs on today has SSE2; with it XXH3 hashes
# frames at memory speed.
set(TANDREL_COMPILE_OPTIONS -Wall -Wextra -fno-exceptions -fno-rtti -msse2)

# xxHash is header-only: its one header is copied apart, so that the cross
# compiler sees it without the build machine's other headers.
set(TANDREL_XXHASH_DIR ${CMAKE_BINARY_DIR}/xxhash)
configure_file(/usr/include/xxhash.h ${TANDREL_XXHASH_DIR}/xxhash.h COPYONLY)

function(tandrel_apply_parameters target name workers name_digest extra_digest)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${TANDREL_GENERATED_DIR})
  target_include_directories(${target} SYSTEM PRIVATE ${TANDREL_XXHASH_DIR})
  target_compile_definitions(${target} PUBLIC
      TANDREL_TARGET_NAME="${name}"
      TANDREL_WORKER_COUNT=${workers}
      TANDREL_EXPECTED_NAME_DIGEST=${name_digest}u
      TANDREL_EXPECTED_EXTRA_DIGEST=${extra_digest}u
      WIN32_LEAN_AND_MEAN NOMINMAX)
endfunction()

# A version resource for target: what Windows shows in the file's properties.
# type is VFT_DLL or VFT_APP; the descriptions are Japanese and English.
function(tandrel_version_resource target file_name type description_ja description_en)
  set(RC_FILE_NAME ${file_name})
  get_filename_component(RC_STEM ${file_name} NAME_WE)
  set(RC_FILE_TYPE ${type})
  set(RC_DESCRIPTION_JA ${description_ja})
  set(RC_DESCRIPTION_EN ${description_en})
  set(rc ${TANDREL_GENERATED_DIR}/${target}.rc)
  configure_file(${TANDREL_CMAKE_DIR}/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# A text the package ships, as Notepad on any Windows opens it: UTF-8 with a
# byte-order mark (the one encoding every Notepad since Windows 7 detects on
# every locale) and CRLF line ends. @...@ are the caller's variables.
function(tandrel_package_text template output)
  file(READ ${template} text)
  string(ASCII 239 187 191 bom)
  string(FIND "${text}" "${bom}" at)
  if(at EQUAL 0)
    string(SUBSTRING "${text}" 3 -1 text)
  endif()
  string(CONFIGURE "${text}" text @ONLY)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${bom}${text}")
  set(before "")
  if(EXISTS ${output})
    file(READ ${output} before)
  endif()
  if(NOT before STREQUAL text)
    file(WRITE ${output} "${text}")
  endif()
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
  add_executable(${plugin}-copies ${TANDREL_COPY_TOOL_SOURCES})
  tandrel_apply_parameters(${plugin}-copies ${name} ${workers} ${name_digest} ${extra_digest})
  target_link_options(${plugin}-copies PRIVATE ${TANDREL_STATIC_LINK})
  set_target_properties(${plugin}-copies PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TANDREL_DIST_DIR})
  tandrel_version_resource(${plugin} ${plugin}.auf VFT_DLL
      "Tandrel: ${name} を ${workers} 並列で動かすプラグイン" "Tandrel: runs ${name} on ${workers} workers")
  tandrel_version_resource(${plugin}-copies ${plugin}-copies.exe VFT_APP
      "Tandrel: ${plugin}.auf のために ${name} の番号付きコピーを作るツール"
      "Tandrel: makes the numbered copies of ${name} for ${plugin}.auf")

  # Its settings file, every setting at its default but the report, which
  # shows the user that it works.
  set(PLUGIN ${plugin}.auf)
  set(STEM ${plugin})
  math(EXPR AFTER "${workers} - 1")
  set(packaging ${CMAKE_BINARY_DIR}/packaging/${plugin})
  tandrel_package_text(${TANDREL_PACKAGING_DIR}/settings.ini.in ${packaging}/${plugin}.ini)

  # The guides name this build's own files.
  set(VERSION ${CMAKE_PROJECT_VERSION})
  set(TARGET ${name})
  set(WORKERS ${workers})
  set(TOOL ${plugin}-copies.exe)
  set(ZIP ${plugin}-${CMAKE_PROJECT_VERSION}.zip)
  set(FIRST_COPY ${name}-2.dll)
  if(workers EQUAL 2)
    set(COPIES_JA ${name}-2.dll)
    set(COPIES_EN ${name}-2.dll)
  elseif(workers EQUAL 3)
    set(COPIES_JA "${name}-2.dll と ${name}-3.dll")
    set(COPIES_EN "${name}-2.dll and ${name}-3.dll")
  else()
    set(COPIES_JA "${name}-2.dll ～ ${name}-${workers}.dll")
    set(COPIES_EN "${name}-2.dll to ${name}-${workers}.dll")
  endif()
  if(workers EQUAL 2)
    set(OTHER_BUILD tandrel-${name}-x3.auf)
  else()
    set(OTHER_BUILD tandrel-${name}-x2.auf)
  endif()
  set(CREATED_BLOCK "    Tandrel ${VERSION} (${TOOL})\n    folder: C:\\Host\\Plugins (the folder given)\n")
  foreach(n RANGE 2 ${workers})
    string(APPEND CREATED_BLOCK "    created ${name}-${n}.dll\n")
  endforeach()
  string(APPEND CREATED_BLOCK "    ready: ${PLUGIN} in C:\\Host\\Plugins runs ${name}.dll and its copies on ${workers} workers\n")
  set(CREATED_BLOCK_JA
      "    Tandrel ${VERSION} (${TOOL})\n    フォルダー: C:\\Host\\Plugins（指定されたフォルダー）\n")
  foreach(n RANGE 2 ${workers})
    string(APPEND CREATED_BLOCK_JA "    ${name}-${n}.dll を作りました\n")
  endforeach()
  string(APPEND CREATED_BLOCK_JA
      "    準備完了: C:\\Host\\Plugins の ${PLUGIN} は ${name}.dll とそのコピーを ${workers} 個のワーカーで動かします\n")
  tandrel_package_text(${TANDREL_PACKAGING_DIR}/README-ja.txt.in ${packaging}/README-ja.txt)
  tandrel_package_text(${TANDREL_PACKAGING_DIR}/README-en.txt.in ${packaging}/README-en.txt)

  # One archive per build: the plug-in, its copy tool, its settings file, the
  # guides in Japanese and English, and the licence.
  set(component ${name}-x${workers})
  install(FILES $<TARGET_FILE:${plugin}> $<TARGET_FILE:${plugin}-copies> ${packaging}/${plugin}.ini
                ${packaging}/README-ja.txt ${packaging}/README-en.txt
          DESTINATION . COMPONENT ${component})
  install(FILES ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt DESTINATION . COMPONENT ${component})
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

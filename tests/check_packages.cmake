# Makes every package afresh and opens each: the plug-in, its copy tool, its settings file, the
# user's guide and the reference (GUIDE.md, REFERENCE.md), and nothing else.
# -DBUILD_DIR=... -DOUT=... -DCOMPONENTS=a;b;c
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP -B ${OUT}
                WORKING_DIRECTORY ${BUILD_DIR} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${output}")
endif()
foreach(component IN LISTS COMPONENTS)
  set(archive ${OUT}/tandrel-${component}-${VERSION}.zip)
  if(NOT EXISTS ${archive})
    message(FATAL_ERROR "no archive ${archive}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${archive} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  string(REPLACE "\n" ";" entries "${listing}")
  list(REMOVE_ITEM entries "")
  list(SORT entries)
  set(expected GUIDE.md REFERENCE.md tandrel-${component}-copies.exe tandrel-${component}.auf
      tandrel-${component}.ini)
  list(SORT expected)
  if(NOT result EQUAL 0 OR NOT entries STREQUAL expected)
    message(FATAL_ERROR "${archive} holds '${entries}', expected '${expected}'")
  endif()
  # The settings file is this build's, named for it and naming it, and the
  # guide is the user's, not the developer's README.
  set(opened ${OUT}/opened-${component})
  file(REMOVE_RECURSE ${opened})
  file(MAKE_DIRECTORY ${opened})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${archive} WORKING_DIRECTORY ${opened} RESULT_VARIABLE result)
  file(READ ${opened}/tandrel-${component}.ini settings)
  string(FIND "${settings}" "tandrel-${component}.auf" names_plugin)
  string(FIND "${settings}" "@" unreplaced)
  if(NOT result EQUAL 0 OR names_plugin EQUAL -1 OR NOT unreplaced EQUAL -1)
    message(FATAL_ERROR "${archive}: tandrel-${component}.ini does not name tandrel-${component}.auf "
                        "or holds a placeholder:\n${settings}")
  endif()
  file(STRINGS ${opened}/GUIDE.md first_line LIMIT_COUNT 1)
  if(NOT first_line MATCHES "user's guide")
    message(FATAL_ERROR "${archive}: GUIDE.md begins '${first_line}'")
  endif()
  message(STATUS "${archive}: ${entries}")
endforeach()

# The text check itself, on small files that each break one rule, and on one that keeps them all.
# -DOUT=<scratch folder>
cmake_policy(VERSION 3.20)
include(${CMAKE_CURRENT_LIST_DIR}/package_texts.cmake)
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
string(ASCII 239 187 191 bom)
string(ASCII 13 cr)
string(REPEAT "x" 100 hundred)
string(REPEAT "あ" 50 fifty_wide)

# name | bytes | needs a BOM | what the check must say ("" for nothing)
set(cases
  "good|${bom}一行目${cr}\n${hundred}${cr}\n${fifty_wide}${cr}\nC:\\${hundred}${cr}\n|ON|"
  "ascii without a BOM|plain${cr}\n|OFF|"
  "guide without a BOM|plain${cr}\n|ON|no UTF-8 byte-order mark"
  "Japanese without a BOM|一行目${cr}\n|OFF|no UTF-8 byte-order mark"
  "bare LF|${bom}one\ntwo${cr}\n|ON|1 line ends not CRLF"
  "bare CR|${bom}one${cr}two${cr}\n|ON|1 line ends not CRLF"
  "no last line end|${bom}one${cr}\ntwo|ON|the last line has no CRLF"
  "101 columns|${bom}${hundred}x${cr}\n|ON|line 1: 101 columns"
  "wide counts two|${bom}x${fifty_wide}${cr}\n|ON|line 1: 101 columns")
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 bytes)
  list(GET fields 2 need_bom)
  list(GET fields 3 expected)
  file(WRITE "${OUT}/${name}.txt" "${bytes}")
  check_text("${OUT}/${name}.txt" "${name}" ${need_bom})
  if(expected STREQUAL "" AND NOT problems STREQUAL "")
    string(APPEND failures "${name}: expected no problem, got:\n${problems}")
  elseif(NOT expected STREQUAL "")
    string(FIND "${problems}" "${expected}" at)
    if(at EQUAL -1)
      string(APPEND failures "${name}: expected '${expected}', got: '${problems}'\n")
    endif()
  endif()
endforeach()

# Bytes that are no UTF-8: a lone continuation byte, and a lead byte cut short.
string(ASCII 65 128 65 13 10 lone)
string(ASCII 65 227 129 13 10 cut)
foreach(bytes_name IN ITEMS lone cut)
  file(WRITE ${OUT}/${bytes_name}.txt "${bom}${${bytes_name}}")
  check_text(${OUT}/${bytes_name}.txt "${bytes_name}" ON)
  string(FIND "${problems}" "not valid UTF-8" at)
  if(at EQUAL -1)
    string(APPEND failures "${bytes_name}: expected 'not valid UTF-8', got: '${problems}'\n")
  endif()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "every case as expected")

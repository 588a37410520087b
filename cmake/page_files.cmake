# orvyne_page_files(<target> ROOT <folder>)
# A static library holding every file under <folder> (hidden files left out)
# as a byte table keyed by its path below <folder> ("/index.html"). The bytes
# are the files unchanged; the table is regenerated whenever a file changes or
# a file is added or removed.
#
# The same file runs in script mode (cmake -P) to write the table's source.

if(CMAKE_SCRIPT_MODE_FILE)
  # -DPAGE_ROOT=<folder> -DPAGE_OUT=<generated .cpp> -DPAGE_FILES=<a|b|...>
  string(REPLACE "|" ";" PAGE_FILES "${PAGE_FILES}")
  set(body "")
  set(entries "")
  set(index 0)
  foreach(rel IN LISTS PAGE_FILES)
    file(READ "${PAGE_ROOT}/${rel}" hex HEX)
    string(LENGTH "${hex}" hex_len)
    math(EXPR size "${hex_len} / 2")
    # One trailing zero keeps an empty file a valid array; the size excludes it.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # CMake's regular expressions have no {n}: spell out 24 bytes per line.
    string(REPEAT "0x..," 24 line_of_bytes)
    string(REGEX REPLACE "(${line_of_bytes})" "\\1\n" bytes "${bytes}")
    string(APPEND body "alignas(16) const unsigned char file_${index}[] = {\n${bytes}0x00};\n")
    string(APPEND entries "    {\"/${rel}\", {reinterpret_cast<const char*>(file_${index}), ${size}}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  if(index EQUAL 0)
    set(entries "    {\"\", {}},\n")
    set(count 0)
  else()
    set(count ${index})
  endif()
  file(WRITE "${PAGE_OUT}.tmp"
"// Generated from the page folder at build time; do not edit.
#include \"installer/shell/page_files.h\"

namespace orvyne::installer {
namespace {
${body}
const PageFile table[] = {
${entries}};
}  // namespace

std::span<const PageFile> page_files() { return {table, ${count}}; }

}  // namespace orvyne::installer
")
  file(COPY_FILE "${PAGE_OUT}.tmp" "${PAGE_OUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${PAGE_OUT}.tmp")
  return()
endif()

set(ORVYNE_PAGE_FILES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(orvyne_page_files target)
  cmake_parse_arguments(ARG "" "ROOT" "SOURCES;DEPS" ${ARGN})
  file(GLOB_RECURSE abs_files LIST_DIRECTORIES false CONFIGURE_DEPENDS ${ARG_ROOT}/*)
  set(rel_files "")
  foreach(f IN LISTS abs_files)
    file(RELATIVE_PATH rel ${ARG_ROOT} ${f})
    if(NOT rel MATCHES "(^|/)\\.")
      list(APPEND rel_files ${rel})
    endif()
  endforeach()
  list(SORT rel_files)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_table.cpp)
  list(TRANSFORM rel_files PREPEND "${ARG_ROOT}/" OUTPUT_VARIABLE deps)
  string(REPLACE ";" "|" files_arg "${rel_files}")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DPAGE_ROOT=${ARG_ROOT} -DPAGE_OUT=${out}
            "-DPAGE_FILES=${files_arg}" -P ${ORVYNE_PAGE_FILES_SCRIPT}
    DEPENDS ${deps} ${ORVYNE_PAGE_FILES_SCRIPT}
    COMMENT "Embedding the page files"
    VERBATIM)
  add_library(${target} STATIC ${out} ${ARG_SOURCES})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

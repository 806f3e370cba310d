# Writes a C++ source that holds every file under WWWROOT as a byte array,
# and every file under WEB_BUILD (the built scripts, optional) beside them.
# Run as: cmake -DWWWROOT=<folder> [-DWEB_BUILD=<folder>] -DOUTPUT=<file.cpp>
#         -P EmbedWebAssets.cmake
#
# The table order matters: a request path is matched against the names'
# endings in this order and the first match wins, so the pages come first.
# Files that are not in the list follow in name order.

cmake_minimum_required(VERSION 3.25)

set(ORDER
  admin.html man.html setup.html solver.html
  chart_js_4_4_7_min.js codemirror.min.js codemirror_vkl.js desktop_bridge.js mparser.min.js
  report_vkALL.min.js report_vkDEQ.min.js report_vkLEQ.min.js report_vkNLE0.min.js
  report_vkNLE1.min.js report_vkNLES.min.js report_vkNlpBa.min.js report_vkNlpGrg.min.js
  report_vkRegInt.min.js report_vkRegML.min.js report_vkRegNL.min.js report_vkRegPol.min.js
  solver.min.js solver_precheck.min.js codemirror.css report_vkALL.css favicon.ico)

file(GLOB_RECURSE found RELATIVE ${WWWROOT} ${WWWROOT}/*)
foreach(name IN LISTS found)
  set(source_of_${name} ${WWWROOT})
endforeach()
if(WEB_BUILD)
  file(GLOB_RECURSE built RELATIVE ${WEB_BUILD} ${WEB_BUILD}/*)
  foreach(name IN LISTS built)
    # One name, one file: a built asset never silently shadows a page file.
    if(name IN_LIST found)
      message(FATAL_ERROR "${name} is both in ${WWWROOT} and among the built web assets in ${WEB_BUILD}")
    endif()
    set(source_of_${name} ${WEB_BUILD})
  endforeach()
  list(APPEND found ${built})
endif()
list(SORT found)
set(files "")
foreach(name IN LISTS ORDER)
  if(name IN_LIST found)
    list(APPEND files ${name})
  endif()
endforeach()
foreach(name IN LISTS found)
  if(NOT name IN_LIST files)
    get_filename_component(leaf ${name} NAME)
    # Dot files never leave the machine's disk, neither served nor built in.
    if(NOT leaf MATCHES "^\\.")
      list(APPEND files ${name})
    endif()
  endif()
endforeach()

set(arrays "")
set(entries "")
set(index 0)
get_filename_component(scratch ${OUTPUT} DIRECTORY)
set(scratch ${scratch}/embed-gzip.tmp)
foreach(name IN LISTS files)
  set(source ${source_of_${name}}/${name})
  file(READ ${source} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  # The validator follows the content, so a browser's copy stays good until
  # a build changes the file, however often the program is restarted.
  file(SHA256 ${source} digest)
  string(SUBSTRING "${digest}" 0 32 etag)
  # Compressed once here rather than on every request. Kept only where it
  # saves a tenth: already packed formats (fonts, icons) go out as they are.
  file(ARCHIVE_CREATE OUTPUT ${scratch} PATHS ${source} FORMAT raw COMPRESSION GZip
       COMPRESSION_LEVEL 9)
  file(READ ${scratch} gzipHex HEX)
  file(REMOVE ${scratch})
  string(LENGTH "${gzipHex}" gzipHexLength)
  math(EXPR gzipSize "${gzipHexLength} / 2")
  math(EXPR gzipTenfold "${gzipSize} * 10")
  math(EXPR sizeNinefold "${size} * 9")
  set(gzipArray "nullptr, 0")
  if(gzipTenfold LESS sizeNinefold)
    # The header's time stamp (bytes 4 to 7) is zeroed so that a build of the
    # same files gives the same program.
    string(SUBSTRING "${gzipHex}" 0 8 head)
    string(SUBSTRING "${gzipHex}" 16 -1 tail)
    set(gzipHex "${head}00000000${tail}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," gzipBytes "${gzipHex}")
    string(REGEX REPLACE "((0x..,){32})" "\\1\n" gzipBytes "${gzipBytes}")
    string(APPEND arrays "alignas(16) const unsigned char kGzip${index}[] = {\n${gzipBytes}0x00};\n")
    set(gzipArray "kGzip${index}, ${gzipSize}")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Keep generated lines short enough for editors and compilers' diagnostics.
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  # Resource names use "." where the folder tree has "/".
  string(REPLACE "/" "." resource "${name}")
  string(APPEND arrays "alignas(16) const unsigned char kData${index}[] = {\n${bytes}0x00};\n")
  string(APPEND entries
    "    {\"VarkolinDidadAzezezo.wwwroot.${resource}\", kData${index}, ${size}, \"\\\"${etag}\\\"\", ${gzipArray}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated from wwwroot/ and the built web assets at build time; do not edit.
#include <cstddef>

#include \"server/http/EmbeddedResourcesFileProvider.h\"

namespace varkolin {
namespace {
${arrays}
const EmbeddedResource kResources[] = {
${entries}    {nullptr, nullptr, 0, nullptr, nullptr, 0},
};
}  // namespace

std::span<const EmbeddedResource> EmbeddedResourcesFileProvider::Resources() {
  return std::span<const EmbeddedResource>(kResources, ${index});
}

}  // namespace varkolin
")

file(WRITE ${OUTPUT} "${content}")

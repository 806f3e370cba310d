# Builds the browser workbench's scripts from web/ and the pinned npm packages
# into a folder of the build tree, which the embed step takes together with
# wwwroot/. Include it from the CMakeLists.txt that embeds the web assets; it
# defines
#   varkolin_web_assets            the target that builds them,
#   VARKOLIN_WEB_BUILD_DIR         the folder they land in,
#   VARKOLIN_WEB_BUILD_OUTPUTS     the files in it, for DEPENDS.
#
# The same file runs as a script (cmake -P) for the npm step, so that builds
# of several trees over one checkout take turns at node_modules/.

cmake_minimum_required(VERSION 3.25)

# ---- script mode: npm ci under a lock, only when node_modules/ is missing or
# older than the lock file (the rule scripts/setup.sh follows too).
if(CMAKE_SCRIPT_MODE_FILE)
  string(SHA1 checkout "${SOURCE_DIR}")
  string(SUBSTRING "${checkout}" 0 16 checkout)
  file(LOCK "/tmp/varkolin-npm-ci-${checkout}.lock" GUARD PROCESS TIMEOUT 600)
  set(marker "${SOURCE_DIR}/node_modules/.package-lock.json")
  if(NOT EXISTS "${marker}" OR "${SOURCE_DIR}/package-lock.json" IS_NEWER_THAN "${marker}")
    execute_process(
      COMMAND "${NPM}" ci --no-audit --no-fund
      WORKING_DIRECTORY "${SOURCE_DIR}"
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "npm ci failed (${status}) in ${SOURCE_DIR}")
    endif()
  endif()
  return()
endif()

include_guard(GLOBAL)

find_program(VARKOLIN_NODE node)
find_program(VARKOLIN_NPM npm)
if(NOT VARKOLIN_NODE OR NOT VARKOLIN_NPM)
  message(FATAL_ERROR
    "The web front end is built with Node.js and npm, which were not found. "
    "scripts/setup.sh installs them (it runs as part of run.sh and test.sh).")
endif()

set(_web_source_dir ${PROJECT_SOURCE_DIR})
set(VARKOLIN_WEB_BUILD_DIR ${CMAKE_BINARY_DIR}/web)

# The build script names its outputs; asking it keeps the list in one place.
execute_process(
  COMMAND ${VARKOLIN_NODE} ${_web_source_dir}/web/build.mjs --list
  WORKING_DIRECTORY ${_web_source_dir}
  OUTPUT_VARIABLE _web_asset_names
  RESULT_VARIABLE _web_list_status)
if(NOT _web_list_status EQUAL 0 OR _web_asset_names STREQUAL "")
  message(FATAL_ERROR "web/build.mjs --list failed (${_web_list_status})")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_web_source_dir}/web/build.mjs)
set(VARKOLIN_WEB_BUILD_OUTPUTS "")
foreach(_name IN LISTS _web_asset_names)
  list(APPEND VARKOLIN_WEB_BUILD_OUTPUTS ${VARKOLIN_WEB_BUILD_DIR}/${_name})
endforeach()

set(_npm_marker ${_web_source_dir}/node_modules/.package-lock.json)
add_custom_command(
  OUTPUT ${_npm_marker}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${_web_source_dir} -DNPM=${VARKOLIN_NPM}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${_web_source_dir}/package-lock.json
  COMMENT "Installing the pinned npm packages"
  VERBATIM)

# The checker's function list is written by the language's target
# varkolin_function_names (language/CMakeLists.txt) from the opcode table.
set(_function_names_module ${CMAKE_BINARY_DIR}/generated/function_names.js)

file(GLOB_RECURSE _web_sources CONFIGURE_DEPENDS ${_web_source_dir}/web/*)
add_custom_command(
  OUTPUT ${VARKOLIN_WEB_BUILD_OUTPUTS}
  COMMAND ${VARKOLIN_NODE} ${_web_source_dir}/web/build.mjs ${VARKOLIN_WEB_BUILD_DIR} ${_function_names_module}
  DEPENDS ${_web_sources} ${_npm_marker} ${_function_names_module} varkolin_function_names
  WORKING_DIRECTORY ${_web_source_dir}
  COMMENT "Building the web scripts"
  VERBATIM)


# The few pictographs the pages show (error titles, the admin page's buttons
# and headings) that the DejaVu fonts lack, cut from Noto Color Emoji (SIL
# Open Font License) into a small font the pages load, so that they are not
# empty boxes on a machine without an emoji font. The style sheet that
# declares it is written from the same list, so the two cannot drift.
set(_symbol_codes
  231B 23F3 26D4 274C 1F441 1F464 1F4BB 1F4C1 1F4C8 1F4CA 1F4CB 1F4D6 1F4DC 1F504 1F50D
  1F53B 1F5A5 1F9EA 1FA7A)
set(VARKOLIN_EMOJI_FONT /usr/share/fonts/truetype/noto/NotoColorEmoji.ttf CACHE FILEPATH
  "The colour emoji font the pages' symbols are cut from (Debian: fonts-noto-color-emoji)")
find_program(VARKOLIN_PYFTSUBSET pyftsubset)
if(NOT VARKOLIN_PYFTSUBSET OR NOT EXISTS "${VARKOLIN_EMOJI_FONT}")
  message(FATAL_ERROR
    "The pages' symbol font is cut with pyftsubset (Debian: fonttools) from ${VARKOLIN_EMOJI_FONT} "
    "(Debian: fonts-noto-color-emoji); scripts/setup.sh installs both.")
endif()
list(TRANSFORM _symbol_codes PREPEND "U+" OUTPUT_VARIABLE _symbol_ranges)
list(JOIN _symbol_ranges "," _symbol_unicodes)
list(JOIN _symbol_ranges ", " _symbol_range_text)
set(_symbol_font ${VARKOLIN_WEB_BUILD_DIR}/varkolin_symbols.ttf)
set(_symbol_css ${VARKOLIN_WEB_BUILD_DIR}/varkolin_symbols.css)
add_custom_command(
  OUTPUT ${_symbol_font}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VARKOLIN_WEB_BUILD_DIR}
  COMMAND ${VARKOLIN_PYFTSUBSET} ${VARKOLIN_EMOJI_FONT} --unicodes=${_symbol_unicodes}
          --layout-features= --output-file=${_symbol_font}
  DEPENDS ${VARKOLIN_EMOJI_FONT} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Cutting the pages' symbol font"
  VERBATIM)
file(CONFIGURE OUTPUT ${_symbol_css} @ONLY CONTENT
"/* Written by the build with varkolin_symbols.ttf: the pictographs of the pages. */
@font-face {
  font-family: \"Varkolin Symbols\";
  src: url(\"/varkolin_symbols.ttf\") format(\"truetype\");
  unicode-range: @_symbol_range_text@;
}
")
list(APPEND VARKOLIN_WEB_BUILD_OUTPUTS ${_symbol_font} ${_symbol_css})

add_custom_target(varkolin_web_assets DEPENDS ${VARKOLIN_WEB_BUILD_OUTPUTS})

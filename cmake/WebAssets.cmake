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

add_custom_target(varkolin_web_assets DEPENDS ${VARKOLIN_WEB_BUILD_OUTPUTS})

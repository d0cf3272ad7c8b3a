# The pages (tarnik-gui/frontend): npm ci and the Vite build, then the built
# folder packed and compiled into a target.
#
#   tarnik_pages(<target>)
#
# TARNIK_PAGES_DIR names an already built page folder instead (a cross build
# can take the one the host build made); empty: build them here. Any change
# under src/ or to the build's own files rebuilds and re-embeds them.

include_guard(GLOBAL)
include(${PROJECT_SOURCE_DIR}/cmake/payload.cmake)

option(TARNIK_PAGES "Compile the pages into the manager (needs Node.js and npm)" ON)
set(TARNIK_PAGES_DIR "" CACHE PATH "A built page folder to compile in; empty: build it with npm")

# The browser suite against tarnik-web with the real core: one test per file
# (pages_e2e_<file>), each well within CTest's time limit. On Linux each has
# a loopback of its own (e2e/run.sh); under Wine, a Wine lane (tests/wine-lane.sh)
# and one of the browser places scripts/test-windows.sh gives out.
function(tarnik_pages_e2e environment)
  set(front ${PROJECT_SOURCE_DIR}/tarnik-gui/frontend)
  file(GLOB suites CONFIGURE_DEPENDS ${front}/e2e/*.e2e.ts)
  foreach(suite ${suites})
    get_filename_component(name ${suite} NAME_WE)
    if(CMAKE_CROSSCOMPILING)
      add_test(NAME pages_e2e_${name} COMMAND sh ${PROJECT_SOURCE_DIR}/tests/wine-lane.sh sh e2e/run.sh e2e/${name}.e2e.ts
               WORKING_DIRECTORY ${front})
      # Two browser suites at a time at most: more starve each other on two cores.
      set_tests_properties(pages_e2e_${name} PROPERTIES RESOURCE_GROUPS "lanes:1,browsers:1")
    else()
      add_test(NAME pages_e2e_${name} COMMAND sh e2e/run.sh e2e/${name}.e2e.ts WORKING_DIRECTORY ${front})
    endif()
    # Among the longest tests: started early so the short ones fill in around them.
    set_tests_properties(pages_e2e_${name} PROPERTIES ENVIRONMENT "${environment}" COST 1000)
  endforeach()
endfunction()

function(tarnik_pages target)
  if(TARNIK_PAGES_DIR)
    file(GLOB_RECURSE built CONFIGURE_DEPENDS ${TARNIK_PAGES_DIR}/*)
    tarnik_payload(${target} pages DIR ${TARNIK_PAGES_DIR} DEPENDS ${built})
    # The browser suite against the Windows build, under Wine; the packages
    # are the ones the host build installed.
    if(TARNIK_TESTS AND WIN32 AND CMAKE_CROSSCOMPILING)
      tarnik_pages_e2e("TARNIK_E2E_WINE=1;TARNIK_BIN_DIR=${CMAKE_BINARY_DIR}/bin;TARNIK_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots")
    endif()
    return()
  endif()

  find_program(NPM npm REQUIRED)
  set(front ${PROJECT_SOURCE_DIR}/tarnik-gui/frontend)
  set(dist ${CMAKE_CURRENT_BINARY_DIR}/dist)
  set(installed ${CMAKE_CURRENT_BINARY_DIR}/npm-ci.stamp)
  add_custom_command(
    OUTPUT ${installed}
    COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${installed}
    WORKING_DIRECTORY ${front}
    DEPENDS ${front}/package.json ${front}/package-lock.json
    COMMENT "Installing the pages' packages (npm ci)"
    VERBATIM)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${front}/src/* ${front}/public/*)
  file(GLOB configs CONFIGURE_DEPENDS ${front}/*.ts ${front}/*.json ${front}/index.html)
  add_custom_command(
    OUTPUT ${dist}/index.html
    COMMAND ${NPM} exec --no -- vite build --outDir ${dist} --emptyOutDir --logLevel warn
    WORKING_DIRECTORY ${front}
    DEPENDS ${installed} ${sources} ${configs}
    COMMENT "Building the pages (vite)"
    VERBATIM)
  tarnik_payload(${target} pages DIR ${dist} DEPENDS ${dist}/index.html)

  # The pages' own tests: Vitest for stores, bindings and forms, the type check; the browser
  # suite.
  if(TARNIK_TESTS)
    add_test(NAME pages_unit COMMAND ${NPM} test WORKING_DIRECTORY ${front})
    # The pages' type check (vue-tsc), which the Vite build leaves out.
    add_test(NAME pages_typecheck COMMAND ${NPM} run --silent typecheck WORKING_DIRECTORY ${front})
    # The pages' linter (ESLint with Vue's and TypeScript's rules): no error, no warning.
    add_test(NAME pages_lint COMMAND ${NPM} run --silent lint WORKING_DIRECTORY ${front})
    tarnik_pages_e2e("TARNIK_BIN_DIR=${CMAKE_BINARY_DIR}/bin;TARNIK_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots")
  endif()
endfunction()

# Builds the interface in STAGE: mirrors SRC (web/) into it (web_stage.cmake), installs its npm
# packages when the lock moved (npm_ci.cmake), and runs the Vite build into OUT when a staged file
# changed since the last build. Build folders may share one STAGE, so the interface is built once
# for all of them: each build runs this and finds it done; a lock keeps two builds from writing
# it at once.
# Usage: cmake -DSRC=... -DSTAGE=... -DOUT=... -DNODE=... -DNPM=... [-DNODE_DIR=...]
#              -P web_build.cmake
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${STAGE})
file(LOCK ${STAGE}/web-build.lock GUARD PROCESS TIMEOUT 1800 RESULT_VARIABLE locked)
if(NOT locked STREQUAL "0")
  message(FATAL_ERROR "could not lock ${STAGE}: ${locked}")
endif()

set(DEST ${STAGE})
include(${CMAKE_CURRENT_LIST_DIR}/web_stage.cmake)
set(WEB ${STAGE})
set(STAMP ${STAGE}/npm-ci.stamp)
include(${CMAKE_CURRENT_LIST_DIR}/npm_ci.cmake)

# The staged files (`wanted`, from web_stage.cmake) against the last build's stamp.
set(built ${STAGE}/vite-build.stamp)
set(stale FALSE)
if(NOT EXISTS ${built} OR NOT EXISTS ${OUT}/index.html OR ${STAMP} IS_NEWER_THAN ${built})
  set(stale TRUE)
else()
  foreach(file IN LISTS wanted)
    if(${STAGE}/${file} IS_NEWER_THAN ${built})
      set(stale TRUE)
      break()
    endif()
  endforeach()
endif()
if(NOT stale)
  return()
endif()

message(STATUS "Building the interface")
file(REMOVE ${built})
execute_process(COMMAND ${NODE} ${STAGE}/node_modules/vite/bin/vite.js build --logLevel warn
                        --outDir ${OUT} --emptyOutDir
                WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the interface's build failed in ${STAGE}")
endif()
file(TOUCH ${built})

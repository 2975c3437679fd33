# Runs npm ci in WEB when node_modules is missing or the lock file is newer than the last install,
# then touches STAMP. NODE_DIR, when given, goes first on PATH so npm and the packages' install
# scripts run on the Node.js the interface needs.
# Usage: cmake -DNPM=... -DWEB=... -DSTAMP=... [-DNODE_DIR=...] -P npm_ci.cmake
set(installed ${WEB}/node_modules/.package-lock.json)
if(EXISTS ${installed} AND EXISTS ${STAMP} AND NOT ${WEB}/package-lock.json IS_NEWER_THAN ${installed})
  return()
endif()
if(NODE_DIR)
  set(ENV{PATH} "${NODE_DIR}:$ENV{PATH}")
endif()
if(NOT EXISTS ${installed} OR ${WEB}/package-lock.json IS_NEWER_THAN ${installed})
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${WEB} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "npm ci failed in ${WEB}")
  endif()
endif()
file(TOUCH ${STAMP})

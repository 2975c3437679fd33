# Node.js and npm for the interface's build. The lowest Node.js version is `engines.node` in
# web/package.json; scripts/install-deps.sh puts that version under build/node when the system's
# is older (Debian 12 ships 18), and that copy is preferred. Sets VELMORA_NODE (the program),
# VELMORA_NODE_DIR (its folder, put first on PATH for npm) and VELMORA_NPM.
file(READ ${CMAKE_SOURCE_DIR}/web/package.json velmora_web_package)
string(JSON velmora_node_engines GET "${velmora_web_package}" engines node)
string(REGEX REPLACE "^>= *" "" velmora_node_minimum "${velmora_node_engines}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/package.json)

find_program(VELMORA_NODE_LOCAL node PATHS ${CMAKE_SOURCE_DIR}/build/node/node_modules/.bin
             NO_DEFAULT_PATH)
find_program(VELMORA_NODE_SYSTEM node)
find_program(VELMORA_NPM npm)
set(VELMORA_NODE "")
foreach(candidate IN ITEMS ${VELMORA_NODE_LOCAL} ${VELMORA_NODE_SYSTEM})
  execute_process(COMMAND ${candidate} --version OUTPUT_VARIABLE version
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  string(REGEX REPLACE "^v" "" version "${version}")
  if(NOT failed AND NOT version VERSION_LESS velmora_node_minimum)
    set(VELMORA_NODE ${candidate})
    break()
  endif()
endforeach()
if(NOT VELMORA_NODE OR NOT VELMORA_NPM)
  message(FATAL_ERROR "the interface in web/ needs npm and Node.js ${velmora_node_minimum} or "
                      "later (scripts/install-deps.sh installs both), or set VELMORA_WEB_DIST to "
                      "a ready web build")
endif()
get_filename_component(VELMORA_NODE_DIR ${VELMORA_NODE} DIRECTORY)
message(STATUS "Node.js for the interface: ${VELMORA_NODE} (${version})")

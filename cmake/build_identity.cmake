# Build step: the build identity both halves of a program carry, a SHA-256 over the sources, the
# version and the settings that shape their binary interface. Writes OUT only when it changes.
# Usage: cmake -DOUT=<header> -DSALT=<text> -DROOT=<source folder> -DFILES=<a;b;...>
#        -P build_identity.cmake
set(text "${SALT}")
list(SORT FILES)
foreach(file IN LISTS FILES)
  file(SHA256 ${file} digest)
  file(RELATIVE_PATH name ${ROOT} ${file})
  string(APPEND text "\n${name} ${digest}")
endforeach()
string(SHA256 identity "${text}")
set(content "// Generated at build time.\n#pragma once\n#define VELMORA_BUILD_IDENTITY \"${identity}\"\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE ${OUT} "${content}")

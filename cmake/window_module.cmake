# The window shell and the programs that carry it. The shell is a module compiled from
# src/shell/gtk, loaded only to show the window, so a headless start loads no GUI library; it
# takes the back end from the executable, which holds all of velmora_core and exports it (one copy
# of every global in the process). The module is not installed beside the program: it is packed
# with brotli into the program itself, and both carry the same build identity.
#
#   velmora_build_identity(<variant> [<salt>...])
#       generated/identity/<variant>/build_identity.hpp and the target velmora_identity_<variant>
#   velmora_window_module(<target> VARIANT <variant> [DEFINITIONS <d>...])
#       the module, in window-module/<variant>/ of the build folder
#   velmora_program(<target> MODULE <module target> VARIANT <variant> [SOURCES <s>...]
#                   [DEFINITIONS <d>...] [OUTPUT_DIRECTORY <dir>])
#       an executable from src/main.cpp that carries the module

file(GLOB_RECURSE VELMORA_IDENTITY_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.hpp)
file(GLOB_RECURSE VELMORA_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/gtk/*.cpp)

add_executable(velmora_pack_module ${CMAKE_SOURCE_DIR}/tools/pack_module.cpp)
target_compile_options(velmora_pack_module PRIVATE ${VELMORA_WARNINGS})
target_link_libraries(velmora_pack_module PRIVATE PkgConfig::BROTLI PkgConfig::OPENSSL)

function(velmora_build_identity variant)
  set(header ${CMAKE_BINARY_DIR}/generated/identity/${variant}/build_identity.hpp)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
  set(salt "${PROJECT_VERSION}|${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}|"
           "${CMAKE_BUILD_TYPE}|${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${type}}|"
           "sanitize=${VELMORA_SANITIZE}|${variant}|${ARGN}")
  string(JOIN "" salt ${salt})
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -DOUT=${header} "-DSALT=${salt}" -DROOT=${CMAKE_SOURCE_DIR}
            "-DFILES=${VELMORA_IDENTITY_SOURCES}" -P ${CMAKE_SOURCE_DIR}/cmake/build_identity.cmake
    DEPENDS ${VELMORA_IDENTITY_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/build_identity.cmake
    COMMENT "Computing the build identity (${variant})"
    VERBATIM)
  add_custom_target(velmora_identity_${variant} DEPENDS ${header})
endfunction()

function(velmora_window_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "VARIANT" "DEFINITIONS")
  add_library(${target} MODULE ${VELMORA_GTK_SOURCES})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME velmora_gtk
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/window-module/${arg_VARIANT}
    POSITION_INDEPENDENT_CODE ON)
  # A shared object needs position-independent code even where the sanitizer build turns it off;
  # this option comes after the directory's -fno-pie, so it wins.
  target_compile_options(${target} PRIVATE -fPIC ${VELMORA_WARNINGS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src
    ${CMAKE_BINARY_DIR}/generated/identity/${arg_VARIANT})
  target_compile_definitions(${target} PRIVATE
    $<TARGET_PROPERTY:velmora_core,INTERFACE_COMPILE_DEFINITIONS> ${arg_DEFINITIONS})
  set_source_files_properties(${CMAKE_SOURCE_DIR}/src/shell/gtk/gtk_shell.cpp
    TARGET_DIRECTORY ${target}
    PROPERTIES COMPILE_DEFINITIONS VELMORA_TEST_SEAMS=${velmora_test_seams})
  target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json fmt::fmt PkgConfig::GLIB
    PkgConfig::GTK PkgConfig::LIBNOTIFY)
  add_dependencies(${target} velmora_identity_${arg_VARIANT})
endfunction()

function(velmora_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "MODULE;VARIANT;OUTPUT_DIRECTORY"
                        "SOURCES;DEFINITIONS")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/generated/${target})
  set(packed ${dir}/velmora_gtk.so.br)
  set(image ${dir}/window_module_image.cpp)
  add_custom_command(
    OUTPUT ${packed} ${image}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND velmora_pack_module $<TARGET_FILE:${arg_MODULE}> ${packed} ${image}
    DEPENDS ${arg_MODULE} velmora_pack_module
    COMMENT "Packing the window module into ${target}"
    VERBATIM)
  set_source_files_properties(${image} PROPERTIES OBJECT_DEPENDS ${packed})
  add_executable(${target} ${CMAKE_SOURCE_DIR}/src/main.cpp ${image} ${arg_SOURCES})
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  if(arg_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY})
  endif()
  target_include_directories(${target} PRIVATE
    ${CMAKE_BINARY_DIR}/generated/identity/${arg_VARIANT})
  target_compile_definitions(${target} PRIVATE ${arg_DEFINITIONS})
  target_compile_options(${target} PRIVATE ${VELMORA_WARNINGS})
  target_link_libraries(${target} PRIVATE $<LINK_LIBRARY:WHOLE_ARCHIVE,velmora_core>
                        velmora_keyring)
  add_dependencies(${target} velmora_identity_${arg_VARIANT})
endfunction()

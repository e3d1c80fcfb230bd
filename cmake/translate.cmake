# Translated code from the player's cartridge image (VARNOLT_CARTRIDGE).
#
# The host program varnolt-dispatchgen (tools/dispatchgen) checks the image against the
# facts in the manifest directory (*.check) before anything else, translates every
# manifest (*.manifest) into its code file, derives the page dispatchers and compares
# them with the expectations (*.expect). Its output goes to the build tree only and
# becomes the library pz_dispatch_generated, which pz_machine links instead of the
# fallback-only dispatchers. A wrong image stops the build with one line naming the
# first mismatch, and nothing is generated.
set(VARNOLT_MANIFEST_DIR "${CMAKE_SOURCE_DIR}/manifest" CACHE PATH
    "Translation manifests, cartridge facts and dispatch expectations used with VARNOLT_CARTRIDGE")
set(VARNOLT_WALK_STOP "routine" CACHE STRING
    "Where a dispatch-key walk stops: at another entry of its own routine (routine) or of its bank (bank)")
set_property(CACHE VARNOLT_WALK_STOP PROPERTY STRINGS routine bank)

# varnolt_translate(TARGET CARTRIDGE MANIFEST_DIR): a static library of the translated
# code and page dispatchers generated from CARTRIDGE with the files of MANIFEST_DIR.
function(varnolt_translate target cartridge manifest_dir)
  # The image's path is the user's: quoted everywhere, so that a ";" in it does not make
  # it a list of two.
  cmake_path(ABSOLUTE_PATH cartridge BASE_DIRECTORY "${CMAKE_BINARY_DIR}")
  if(NOT EXISTS "${cartridge}" OR IS_DIRECTORY "${cartridge}")
    message(FATAL_ERROR "VARNOLT_CARTRIDGE: no cartridge image at ${cartridge}")
  endif()
  file(GLOB manifests CONFIGURE_DEPENDS "${manifest_dir}/*.manifest")
  file(GLOB facts CONFIGURE_DEPENDS "${manifest_dir}/*.check")
  file(GLOB expectations CONFIGURE_DEPENDS "${manifest_dir}/*.expect")
  if(NOT manifests)
    message(FATAL_ERROR "VARNOLT_CARTRIDGE: no translation manifests (*.manifest) in ${manifest_dir}")
  endif()
  set(out "${CMAKE_BINARY_DIR}/generated/${target}")
  set(outputs ${out}/dispatch_00_3f.cpp ${out}/dispatch_40_5f.cpp ${out}/dispatch_60_7f_ff.cpp ${out}/hram_dma.cpp)
  # Each manifest writes the file its `file` line names.
  foreach(m ${manifests})
    file(STRINGS "${m}" lines REGEX "^[ \t]*file[ \t]+[a-z0-9_]+")
    if(NOT lines)
      message(FATAL_ERROR "${m}: no 'file NAME' line")
    endif()
    list(GET lines 0 first)
    string(REGEX REPLACE "^[ \t]*file[ \t]+([a-z0-9_]+).*$" "\\1" name "${first}")
    if(NOT name OR name STREQUAL first)
      message(FATAL_ERROR "${m}: no 'file NAME' line")
    endif()
    list(APPEND outputs ${out}/${name}.cpp)
  endforeach()
  list(REMOVE_DUPLICATES outputs)
  # DEPENDS takes its items as a list: the image's path with any ";" escaped.
  string(REPLACE ";" "\\;" cartridge_dependency "${cartridge}")
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E remove_directory ${out}
    COMMAND varnolt-dispatchgen --rom "${cartridge}" --out ${out} --walk-stop ${VARNOLT_WALK_STOP}
            ${manifests} ${facts} ${expectations}
    DEPENDS varnolt-dispatchgen "${cartridge_dependency}" ${manifests} ${facts} ${expectations}
    COMMENT "Translating the cartridge image ${cartridge}"
    VERBATIM)
  add_library(${target} STATIC ${outputs})
  target_link_libraries(${target} PUBLIC pz_runtime)
  # The page dispatchers enter translated code in tail position, and translated code
  # relies on tail calls too: compile the generated files optimised in every build type.
  set_source_files_properties(${outputs} PROPERTIES COMPILE_OPTIONS "-O2")
endfunction()

# Translator tests that need translated code: the synthetic cartridge is assembled at
# build time (gen_synth), translated with its hand-written manifests (varnolt-translate),
# and the generated C++ is compiled into test_translated, which runs it beside the
# interpreter. The translator's own unit tests are in test_tools.
if(TARGET test_tools)
  target_link_libraries(test_tools PRIVATE pz_translator)
endif()

set(VARNOLT_SYNTH_DIR ${CMAKE_SOURCE_DIR}/tests/tools/synthetic)
set(VARNOLT_SYNTH_OUT ${CMAKE_BINARY_DIR}/synthetic)
file(MAKE_DIRECTORY ${VARNOLT_SYNTH_OUT})

add_executable(gen_synth ${VARNOLT_SYNTH_DIR}/gen_synth.cpp)
target_link_libraries(gen_synth PRIVATE pz_test_support)

add_custom_command(
  OUTPUT ${VARNOLT_SYNTH_OUT}/synth.pz
  COMMAND gen_synth ${VARNOLT_SYNTH_DIR}/synth.asm ${VARNOLT_SYNTH_OUT}/synth.pz
  DEPENDS gen_synth ${VARNOLT_SYNTH_DIR}/synth.asm
  COMMENT "Assembling the synthetic translator cartridge")

set(VARNOLT_SYNTH_MANIFESTS
  ${VARNOLT_SYNTH_DIR}/synth_a.manifest
  ${VARNOLT_SYNTH_DIR}/synth_b.manifest
  ${VARNOLT_SYNTH_DIR}/synth_c.manifest)
set(VARNOLT_SYNTH_SOURCES
  ${VARNOLT_SYNTH_OUT}/synth_a.cpp
  ${VARNOLT_SYNTH_OUT}/synth_b.cpp
  ${VARNOLT_SYNTH_OUT}/synth_c.cpp
  ${VARNOLT_SYNTH_OUT}/synth_dispatch.cpp)
add_custom_command(
  OUTPUT ${VARNOLT_SYNTH_SOURCES}
  COMMAND varnolt-translate --rom ${VARNOLT_SYNTH_OUT}/synth.pz --out ${VARNOLT_SYNTH_OUT}
          --test-dispatchers ${VARNOLT_SYNTH_OUT}/synth_dispatch.cpp synth_page_dispatchers
          ${VARNOLT_SYNTH_MANIFESTS}
  COMMAND ${CMAKE_COMMAND} -E touch ${VARNOLT_SYNTH_SOURCES}
  DEPENDS varnolt-translate ${VARNOLT_SYNTH_OUT}/synth.pz ${VARNOLT_SYNTH_MANIFESTS}
  COMMENT "Translating the synthetic cartridge")

file(GLOB VARNOLT_TRANSLATED_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/tools/translated/*.cpp)
if(VARNOLT_TRANSLATED_TESTS)
  add_executable(test_translated ${VARNOLT_TRANSLATED_TESTS} ${VARNOLT_SYNTH_SOURCES})
  target_link_libraries(test_translated PRIVATE pz_test_support GTest::gtest_main)
  target_compile_definitions(test_translated PRIVATE VARNOLT_BINARY_DIR="${CMAKE_BINARY_DIR}"
                                                     VARNOLT_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                                     VARNOLT_SYNTH_ROM="${VARNOLT_SYNTH_OUT}/synth.pz")
  gtest_discover_tests(test_translated DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endif()

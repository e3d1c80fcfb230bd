# Tests of the dispatch-table generator (tools/dispatchgen): key derivation and the
# checks in test_tools.
if(TARGET test_tools)
  target_link_libraries(test_tools PRIVATE pz_dispatchgen pz_translator)
endif()

# The synthetic cartridge of these tests, its manifest, facts and expectations.
set(VARNOLT_DG_DIR ${CMAKE_SOURCE_DIR}/tests/tools/dispatchgen)
set(VARNOLT_DG_OUT ${CMAKE_BINARY_DIR}/dispatchgen_test)
file(MAKE_DIRECTORY ${VARNOLT_DG_OUT})
add_executable(dispatchgen_gen_rom ${VARNOLT_DG_DIR}/gen_rom.cpp)
target_link_libraries(dispatchgen_gen_rom PRIVATE pz_test_support)

add_custom_command(
  OUTPUT ${VARNOLT_DG_OUT}/outcomes.pz
  COMMAND dispatchgen_gen_rom ${VARNOLT_DG_OUT}/outcomes.pz
  DEPENDS dispatchgen_gen_rom
  COMMENT "Writing the synthetic dispatch-generator cartridge")
set(VARNOLT_DG_INPUTS ${VARNOLT_DG_DIR}/outcomes.manifest ${VARNOLT_DG_DIR}/outcomes.check ${VARNOLT_DG_DIR}/outcomes.expect)
set(VARNOLT_DG_GENERATED
  ${VARNOLT_DG_OUT}/dispatch_00_3f.cpp ${VARNOLT_DG_OUT}/dispatch_40_5f.cpp ${VARNOLT_DG_OUT}/dispatch_60_7f_ff.cpp
  ${VARNOLT_DG_OUT}/hram_dma.cpp ${VARNOLT_DG_OUT}/outcomes.cpp)
add_custom_command(
  OUTPUT ${VARNOLT_DG_GENERATED}
  COMMAND varnolt-dispatchgen --rom ${VARNOLT_DG_OUT}/outcomes.pz --out ${VARNOLT_DG_OUT} ${VARNOLT_DG_INPUTS}
  DEPENDS varnolt-dispatchgen ${VARNOLT_DG_OUT}/outcomes.pz ${VARNOLT_DG_INPUTS}
  COMMENT "Generating the page dispatchers of the synthetic cartridge")
add_custom_target(dispatchgen_test_files DEPENDS ${VARNOLT_DG_GENERATED})

# The generated dispatchers are #included by the test inside a namespace, with doubles
# for what they call.
add_executable(test_dispatchgen_outcomes ${VARNOLT_DG_DIR}/outcomes_test.cpp)
add_dependencies(test_dispatchgen_outcomes dispatchgen_test_files)
# Optimised like the generated set, so that the tail transfer can be checked.
set_source_files_properties(${VARNOLT_DG_DIR}/outcomes_test.cpp PROPERTIES OBJECT_DEPENDS "${VARNOLT_DG_GENERATED}"
                            COMPILE_OPTIONS "-O2")
target_include_directories(test_dispatchgen_outcomes PRIVATE ${CMAKE_SOURCE_DIR} ${VARNOLT_DG_OUT})
target_link_libraries(test_dispatchgen_outcomes PRIVATE GTest::gtest_main)
gtest_discover_tests(test_dispatchgen_outcomes DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

# A wrong image is refused before generation, with one line naming the first mismatch.
add_test(NAME dispatchgen_refuses_wrong_image
  COMMAND ${CMAKE_COMMAND} -DGEN_ROM=$<TARGET_FILE:dispatchgen_gen_rom> -DTOOL=$<TARGET_FILE:varnolt-dispatchgen>
          -DINPUTS=${VARNOLT_DG_DIR} -DWORK=${VARNOLT_DG_OUT}/refusal -P ${VARNOLT_DG_DIR}/refuse_wrong_image.cmake)

# Expectations the cartridge's tables contradict are refused the same way (the files a
# page enters).
add_test(NAME dispatchgen_refuses_wrong_files_entered
  COMMAND ${CMAKE_COMMAND} -DGEN_ROM=$<TARGET_FILE:dispatchgen_gen_rom> -DTOOL=$<TARGET_FILE:varnolt-dispatchgen>
          -DINPUTS=${VARNOLT_DG_DIR} -DWORK=${VARNOLT_DG_OUT}/files_refusal -P ${VARNOLT_DG_DIR}/refuse_wrong_files.cmake)

# The whole build through the option: a nested configure with VARNOLT_CARTRIDGE set to
# the synthetic cartridge, which builds the generator, generates, and links the probe.
add_test(NAME dispatchgen_whole_build
  COMMAND ${CMAKE_COMMAND} -DGEN_ROM=$<TARGET_FILE:dispatchgen_gen_rom> -DSOURCE=${CMAKE_SOURCE_DIR}
          -DWORK=${VARNOLT_DG_OUT}/whole_build -DCXX=${CMAKE_CXX_COMPILER} -DCC=${CMAKE_C_COMPILER}
          -DGENERATOR=${CMAKE_GENERATOR} -P ${VARNOLT_DG_DIR}/whole_build.cmake)
set_tests_properties(dispatchgen_whole_build PROPERTIES TIMEOUT 900)

# In a build with a cartridge: a program that proves the generated set is linked.
if(VARNOLT_CARTRIDGE)
  add_executable(dispatchgen_linked_probe ${VARNOLT_DG_DIR}/probe.cpp)
  target_link_libraries(dispatchgen_linked_probe PRIVATE pz_machine)
endif()

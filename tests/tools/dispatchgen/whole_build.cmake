# A whole build through -DVARNOLT_CARTRIDGE with the synthetic cartridge of gen_rom.cpp
# and the manifest, facts and expectations next to this script: configure, build the
# probe (the generator, the generated set and the runtime come with it), run it; then the
# same build with a wrong image, which must stop with the mismatch line.
set(build ${WORK}/build)
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${GEN_ROM} ${WORK}/cart.pz RESULT_VARIABLE rc)
execute_process(COMMAND ${GEN_ROM} ${WORK}/wrong.pz wrong RESULT_VARIABLE rc2)
if(NOT rc EQUAL 0 OR NOT rc2 EQUAL 0)
  message(FATAL_ERROR "gen_rom failed")
endif()

function(configure rom)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${build} -G ${GENERATOR}
            -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Debug
            -DVARNOLT_BUILD_PLATFORM=OFF -DVARNOLT_SANITIZE=OFF
            -DVARNOLT_CARTRIDGE=${rom} -DVARNOLT_MANIFEST_DIR=${SOURCE}/tests/tools/dispatchgen
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configure failed:\n${out}\n${err}")
  endif()
endfunction()

configure(${WORK}/cart.pz)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target dispatchgen_linked_probe
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "build failed:\n${out}\n${err}")
endif()
execute_process(COMMAND ${build}/tests/dispatchgen_linked_probe ${WORK}/cart.pz
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "translated dispatch set linked and running")
  message(FATAL_ERROR "probe failed (${rc}):\n${out}\n${err}")
endif()
foreach(f dispatch_00_3f dispatch_40_5f dispatch_60_7f_ff hram_dma outcomes)
  if(NOT EXISTS ${build}/generated/pz_dispatch_generated/${f}.cpp)
    message(FATAL_ERROR "${f}.cpp was not generated")
  endif()
endforeach()

configure(${WORK}/wrong.pz)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target dispatchgen_linked_probe
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "a wrong image was built")
endif()
if(NOT "${out}${err}" MATCHES "cartridge image wrong.pz does not match: bytes at 00:0150 are 3E 43 47, expected 3E 42 47")
  message(FATAL_ERROR "no mismatch line:\n${out}\n${err}")
endif()
if(EXISTS ${build}/generated/pz_dispatch_generated/outcomes.cpp)
  message(FATAL_ERROR "generated files remain after a refused image")
endif()

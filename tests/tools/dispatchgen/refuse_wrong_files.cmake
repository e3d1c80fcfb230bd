# The generator refuses an expectation that the synthetic cartridge's tables contradict,
# here the files a page enters: exit status 1, the difference as file:line, and no file
# written.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${GEN_ROM} ${WORK}/cart.rom RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gen_rom failed")
endif()
file(WRITE ${WORK}/files.expect "pages 40-7F files outcomes\n# FF80 is the built-in routine's\npage FF files outcomes\n")
execute_process(
  COMMAND ${TOOL} --rom ${WORK}/cart.rom --out ${WORK}/out
          ${INPUTS}/outcomes.manifest ${INPUTS}/outcomes.check ${INPUTS}/outcomes.expect ${WORK}/files.expect
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(expected "${WORK}/files.expect:3: error: page FF files: derived hram_dma outcomes, expected outcomes\n")
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "exit status ${rc}, expected 1")
endif()
if(NOT err STREQUAL expected)
  message(FATAL_ERROR "stderr was:\n${err}\nexpected:\n${expected}")
endif()
if(EXISTS ${WORK}/out)
  message(FATAL_ERROR "files were written for a refused expectation")
endif()

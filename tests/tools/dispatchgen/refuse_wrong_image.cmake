# The generator refuses an image that contradicts the facts: exit status 1, exactly one
# line naming the first mismatch, and no file written.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${GEN_ROM} ${WORK}/wrong.rom wrong RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gen_rom failed")
endif()
execute_process(
  COMMAND ${TOOL} --rom ${WORK}/wrong.rom --out ${WORK}/out
          ${INPUTS}/outcomes.manifest ${INPUTS}/outcomes.check ${INPUTS}/outcomes.expect
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(expected "cartridge image wrong.rom does not match: bytes at 00:0150 are 3E 43 47, expected 3E 42 47 (${INPUTS}/outcomes.check:3)\n")
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "exit status ${rc}, expected 1")
endif()
if(NOT err STREQUAL expected)
  message(FATAL_ERROR "stderr was:\n${err}\nexpected:\n${expected}")
endif()
if(EXISTS ${WORK}/out)
  message(FATAL_ERROR "files were written for a refused image")
endif()

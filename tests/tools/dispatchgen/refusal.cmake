# Shared by the refusal scripts, which run with GEN_ROM, TOOL, INPUTS and WORK set.

# A fresh WORK holding the synthetic cartridge `name`; ARGN goes to gen_rom after the
# path (its variant).
function(write_cartridge name)
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  execute_process(COMMAND ${GEN_ROM} ${WORK}/${name} ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gen_rom failed")
  endif()
endfunction()

# Runs the generator on the cartridge `name` with the manifest, facts and expectations of
# INPUTS and then ARGN, and checks that it refuses: exit status 1, stderr exactly
# `expected`, and no file written. `what` names what is refused.
function(expect_refusal name expected what)
  execute_process(
    COMMAND ${TOOL} --rom ${WORK}/${name} --out ${WORK}/out
            ${INPUTS}/outcomes.manifest ${INPUTS}/outcomes.check ${INPUTS}/outcomes.expect ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 1)
    message(FATAL_ERROR "exit status ${rc}, expected 1")
  endif()
  if(NOT err STREQUAL expected)
    message(FATAL_ERROR "stderr was:\n${err}\nexpected:\n${expected}")
  endif()
  if(EXISTS ${WORK}/out)
    message(FATAL_ERROR "files were written for a refused ${what}")
  endif()
endfunction()

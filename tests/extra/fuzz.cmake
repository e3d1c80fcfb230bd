# libFuzzer targets for every file a user names (savestate, data mod, input script,
# preferences, battery RAM, clock file, differential script) and for the machine with
# any byte string as its cartridge, built only when the compiler offers libFuzzer. Each
# runs as a ctest entry for a bounded time, starting from its seed corpus in
# tests/fuzz/corpus/NAME (new inputs go to the build tree); the entries carry the label
# "fuzz" (ctest -LE fuzz leaves them out). Undefined behaviour ends a run like a crash
# (without that the sanitizer only prints and the entry passes), and the targets'
# own stderr lines are dropped (-close_fd_mask=2) while libFuzzer's and the
# sanitizers' reports still show.
include(CheckCXXSourceCompiles)

set(VARNOLT_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzzer runs as a ctest entry")
set(VARNOLT_FUZZ_RUNS 200000 CACHE STRING "Most inputs each fuzzer tries as a ctest entry")

set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
check_cxx_source_compiles([[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
]] VARNOLT_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)

if(VARNOLT_HAVE_LIBFUZZER)
  # Objects under test are instrumented only; the fuzzer programs also link libFuzzer.
  set(fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
  set(fuzz_program_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  set(fuzz_artifacts ${CMAKE_BINARY_DIR}/fuzz-artifacts)
  add_test(NAME fuzz_artifact_dir COMMAND ${CMAKE_COMMAND} -E make_directory ${fuzz_artifacts})
  set_tests_properties(fuzz_artifact_dir PROPERTIES FIXTURES_SETUP fuzz_artifact_dir LABELS fuzz)

  # varnolt_fuzz_objects(NAME SOURCES...): an object library of SOURCES instrumented for
  # the fuzzers.
  function(varnolt_fuzz_objects name)
    add_library(${name} OBJECT ${ARGN})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(${name} PRIVATE -O1 ${fuzz_flags})
  endfunction()

  # varnolt_fuzz_program(NAME SOURCE OBJECTS LIBS): the program fuzz_NAME. OBJECTS are
  # the instrumented readers under test; their objects take the place of the libraries'
  # copies at link time.
  function(varnolt_fuzz_program name source objects libs)
    add_executable(fuzz_${name} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${source} ${objects})
    target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
    target_compile_options(fuzz_${name} PRIVATE -O1 ${fuzz_program_flags})
    target_link_options(fuzz_${name} PRIVATE ${fuzz_program_flags})
    target_link_libraries(fuzz_${name} PRIVATE ${libs})
  endfunction()

  # varnolt_fuzzer(NAME SOURCE OBJECTS LIBS [DEFINE]): the program fuzz_NAME and its
  # bounded ctest entry.
  function(varnolt_fuzzer name source objects libs)
    varnolt_fuzz_program(${name} ${source} "${objects}" "${libs}")
    if(ARGC GREATER 4)
      target_compile_definitions(fuzz_${name} PRIVATE ${ARGV4})
    endif()
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
    set(found ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
    file(MAKE_DIRECTORY ${found})
    add_test(NAME fuzz_${name}
             COMMAND fuzz_${name} -max_total_time=${VARNOLT_FUZZ_SECONDS} -runs=${VARNOLT_FUZZ_RUNS}
                     -rss_limit_mb=2048 -timeout=20 -close_fd_mask=2 -artifact_prefix=${fuzz_artifacts}/${name}-
                     ${found} ${corpus}
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 300 FIXTURES_REQUIRED fuzz_artifact_dir)
  endfunction()

  # The settings above must turn undefined behaviour into a finding: a target built the
  # same way, given an input that shifts too far, has to report it and stop.
  varnolt_fuzz_program(sanitizer_halts sanitizer_halts_fuzz.cpp "" "")
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz-canary/shift "UB!")
  # The shell reports the exit status, since a pass pattern alone would ignore it.
  add_test(NAME fuzz_sanitizer_halts
           COMMAND sh -c "\"$0\" \"$@\"; echo \"exit status $?\"" $<TARGET_FILE:fuzz_sanitizer_halts>
                   -close_fd_mask=2 ${CMAKE_BINARY_DIR}/fuzz-canary/shift
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(fuzz_sanitizer_halts PROPERTIES LABELS fuzz TIMEOUT 60
                       PASS_REGULAR_EXPRESSION "runtime error: shift exponent.*exit status [1-9]")

  # The stored-state readers.
  varnolt_fuzz_objects(pz_state_fuzz_objects
    ${CMAKE_SOURCE_DIR}/state/savestate.cpp
    ${CMAKE_SOURCE_DIR}/state/data_mod.cpp
    ${CMAKE_SOURCE_DIR}/state/sha256.cpp)
  foreach(name savestate data_mod)
    varnolt_fuzzer(${name} ${name}_fuzz.cpp $<TARGET_OBJECTS:pz_state_fuzz_objects> pz_machine)
  endforeach()

  # The whole machine, instrumented, with the interpreter-only dispatchers: any byte
  # string as a cartridge image.
  varnolt_fuzz_objects(pz_machine_fuzz_objects ${VARNOLT_RUNTIME_SOURCES}
                       ${CMAKE_SOURCE_DIR}/dispatch/fallback_dispatchers.cpp)
  varnolt_fuzzer(cartridge cartridge_fuzz.cpp $<TARGET_OBJECTS:pz_machine_fuzz_objects> "")

  if(VARNOLT_BUILD_PLATFORM)
    # The platform's readers: the input script, the preferences file, and the battery
    # RAM and clock files as the save directory holds them.
    varnolt_fuzz_objects(pz_platform_fuzz_objects
      ${CMAKE_SOURCE_DIR}/platform_sdl/automation.cpp
      ${CMAKE_SOURCE_DIR}/platform_sdl/prefs.cpp
      ${CMAKE_SOURCE_DIR}/platform_sdl/persistence_files.cpp
      ${CMAKE_SOURCE_DIR}/state/persistence.cpp)
    target_link_libraries(pz_platform_fuzz_objects PRIVATE pz_platform)
    set(platform_objects $<TARGET_OBJECTS:pz_platform_fuzz_objects>)
    varnolt_fuzzer(input_script input_script_fuzz.cpp "${platform_objects}" pz_platform)
    varnolt_fuzzer(preferences preferences_fuzz.cpp "${platform_objects}" pz_platform)
    varnolt_fuzzer(battery_ram battery_clock_fuzz.cpp "${platform_objects}" pz_platform)
    varnolt_fuzzer(clock battery_clock_fuzz.cpp "${platform_objects}" pz_platform PZFUZZ_CLOCK)

    # The differential tester's script reader.
    varnolt_fuzz_objects(pz_app_fuzz_objects ${CMAKE_SOURCE_DIR}/app/differential.cpp)
    varnolt_fuzzer(differential_script differential_script_fuzz.cpp $<TARGET_OBJECTS:pz_app_fuzz_objects> pz_app)
  endif()
endif()

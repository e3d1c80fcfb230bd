# libFuzzer targets for the stored-file readers (savestate, data mod), built only when
# the compiler offers libFuzzer. Each runs as a ctest entry for a bounded time; the
# entries carry the label "fuzz" (ctest -LE fuzz leaves them out).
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
  # The readers under test, instrumented for coverage; their objects take the place of
  # the runtime's copies at link time.
  add_library(pz_state_fuzz_objects OBJECT
    ${CMAKE_SOURCE_DIR}/state/savestate.cpp
    ${CMAKE_SOURCE_DIR}/state/data_mod.cpp
    ${CMAKE_SOURCE_DIR}/state/sha256.cpp)
  target_include_directories(pz_state_fuzz_objects PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(pz_state_fuzz_objects PRIVATE -O1 -fsanitize=fuzzer-no-link,address,undefined)

  set(fuzz_artifacts ${CMAKE_BINARY_DIR}/fuzz-artifacts)
  foreach(name savestate data_mod)
    add_executable(fuzz_${name} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name}_fuzz.cpp
                   $<TARGET_OBJECTS:pz_state_fuzz_objects>)
    target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
    target_compile_options(fuzz_${name} PRIVATE -O1 -fsanitize=fuzzer,address,undefined)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(fuzz_${name} PRIVATE pz_machine)
    add_test(NAME fuzz_${name}
             COMMAND fuzz_${name} -max_total_time=${VARNOLT_FUZZ_SECONDS} -runs=${VARNOLT_FUZZ_RUNS}
                     -rss_limit_mb=2048 -artifact_prefix=${fuzz_artifacts}/${name}-
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz
                         TIMEOUT 300
                         FIXTURES_REQUIRED fuzz_artifact_dir)
  endforeach()
  add_test(NAME fuzz_artifact_dir COMMAND ${CMAKE_COMMAND} -E make_directory ${fuzz_artifacts})
  set_tests_properties(fuzz_artifact_dir PROPERTIES FIXTURES_SETUP fuzz_artifact_dir LABELS fuzz)
endif()

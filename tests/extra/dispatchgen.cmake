# Tests of the dispatch-table generator (tools/dispatchgen): key derivation and the
# checks in test_tools.
if(TARGET test_tools)
  target_link_libraries(test_tools PRIVATE pz_dispatchgen pz_translator)
endif()

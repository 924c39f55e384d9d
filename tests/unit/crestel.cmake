# The floating-point-mode probe that the real-host tests of crestel~ use: a test-only
# Pd library beside the others in BUILD/pd-test.
if(NOT TARGET pd_tfpmode)
  torvik_plain_object(tfpmode ${CMAKE_SOURCE_DIR}/tests/pd/tfpmode.c)
  set_target_properties(pd_tfpmode PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pd-test)
endif()

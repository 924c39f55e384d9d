# torvik_object(NAME SOURCE [EARLIER_REVISION] [NO_INSTALL])
#
# Builds the Pd external NAME (for example Sieve~) from one processor source and the
# host binding. The library exports its setup function and nothing else: Pd opens
# externals with global symbol binding, so any other exported symbol could be bound
# to another library's copy of it.
function(torvik_object name source)
  cmake_parse_arguments(OBJ "EARLIER_REVISION;TEST_ONLY" "" "" ${ARGN})
  string(REPLACE "~" "_tilde" base "${name}")
  set(target "pd_${base}")
  set(setup "${base}_setup")
  set(map "${CMAKE_BINARY_DIR}/exports/${base}.map")
  file(WRITE "${map}" "{ global: ${setup}; local: *; };\n")

  add_library(${target} MODULE ${source})
  if(OBJ_EARLIER_REVISION)
    target_link_libraries(${target} PRIVATE torvik_binding_x87)
  else()
    target_link_libraries(${target} PRIVATE torvik_binding)
  endif()
  target_compile_options(${target} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
  target_link_options(${target} PRIVATE "-Wl,--version-script=${map}" -static-libstdc++ -static-libgcc)
  set(dir ${TORVIK_PD_DIR})
  if(OBJ_TEST_ONLY)
    set(dir ${CMAKE_BINARY_DIR}/pd-test)
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME "${name}" SUFFIX "${TORVIK_SUFFIX}"
    LIBRARY_OUTPUT_DIRECTORY "${dir}"
    LINK_DEPENDS "${map}")
endfunction()

# A Pd external in plain C style (no binding), with the same symbol hiding (by the
# version script alone, so the setup function needs no visibility attribute).
function(torvik_plain_object name)
  string(REPLACE "~" "_tilde" base "${name}")
  set(target "pd_${base}")
  set(map "${CMAKE_BINARY_DIR}/exports/${base}.map")
  file(WRITE "${map}" "{ global: ${base}_setup; local: *; };\n")
  add_library(${target} MODULE ${ARGN})
  target_include_directories(${target} PRIVATE ${TORVIK_PD_INCLUDE})
  target_link_options(${target} PRIVATE "-Wl,--version-script=${map}" -static-libstdc++ -static-libgcc)
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME "${name}" SUFFIX "${TORVIK_SUFFIX}"
    LIBRARY_OUTPUT_DIRECTORY "${TORVIK_PD_DIR}" LINK_DEPENDS "${map}")
endfunction()

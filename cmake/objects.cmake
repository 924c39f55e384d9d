# Reads the object list (objects.txt at the top of the tree) into
#   TORVIK_OBJECTS                   every name, in the list's order
#   TORVIK_SIGNAL_OBJECTS            the names of the signal objects
#   TORVIK_OBJECT_<base>_KIND        signal or control (<base>: the name with ~ as _tilde)
#   TORVIK_OBJECT_<base>_SOURCES     absolute paths, the main source first
#   TORVIK_OBJECT_<base>_STEM        the main source's name without .cpp (Sieve, aulora)
#   TORVIK_OBJECT_<base>_REVISION    EARLIER_REVISION or empty
set(TORVIK_OBJECT_LIST ${CMAKE_SOURCE_DIR}/objects.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TORVIK_OBJECT_LIST})
set(TORVIK_OBJECTS "")
set(TORVIK_SIGNAL_OBJECTS "")
file(STRINGS ${TORVIK_OBJECT_LIST} torvik_object_lines REGEX "^[^#].*\\|")
foreach(line ${torvik_object_lines})
  string(REPLACE "|" ";" fields "${line}")
  list(LENGTH fields field_count)
  if(NOT field_count EQUAL 7)
    message(FATAL_ERROR "objects.txt: not seven fields: ${line}")
  endif()
  list(GET fields 0 name)
  list(GET fields 1 kind)
  list(GET fields 2 sources)
  list(GET fields 3 options)
  string(STRIP "${name}" name)
  string(STRIP "${kind}" kind)
  string(STRIP "${sources}" sources)
  string(STRIP "${options}" options)
  string(REPLACE "~" "_tilde" base "${name}")
  separate_arguments(sources UNIX_COMMAND "${sources}")
  list(TRANSFORM sources PREPEND ${CMAKE_SOURCE_DIR}/)
  list(GET sources 0 main)
  get_filename_component(stem ${main} NAME_WE)
  list(APPEND TORVIK_OBJECTS ${name})
  if(kind STREQUAL "signal")
    list(APPEND TORVIK_SIGNAL_OBJECTS ${name})
  elseif(NOT kind STREQUAL "control")
    message(FATAL_ERROR "objects.txt: ${name}: kind is signal or control, not ${kind}")
  endif()
  set(TORVIK_OBJECT_${base}_KIND ${kind})
  set(TORVIK_OBJECT_${base}_SOURCES ${sources})
  set(TORVIK_OBJECT_${base}_STEM ${stem})
  if(options STREQUAL "earlier-revision")
    set(TORVIK_OBJECT_${base}_REVISION EARLIER_REVISION)
  elseif(options STREQUAL "-")
    set(TORVIK_OBJECT_${base}_REVISION "")
  else()
    message(FATAL_ERROR "objects.txt: ${name}: unknown option ${options}")
  endif()
endforeach()

# TORVIK_OBJECT_OF_<stem>: the object (as <base>) whose main source is <stem>.cpp, for
# the tests and benchmarks named after a processor (tests/unit/Sieve_test.cpp).
foreach(name ${TORVIK_SIGNAL_OBJECTS})
  string(REPLACE "~" "_tilde" base "${name}")
  set(TORVIK_OBJECT_OF_${TORVIK_OBJECT_${base}_STEM} ${base})
endforeach()

# torvik_reach_processor(TARGET STEM): a host-free test or benchmark of the processor
# STEM. It includes the main source itself (#include "STEM.cpp", found through the
# processors' folder); this adds the object's other sources and builds the processor
# without the binding (TORVIK_PROCESSOR_ONLY).
function(torvik_reach_processor target stem)
  set(base ${TORVIK_OBJECT_OF_${stem}})
  set(parts ${TORVIK_OBJECT_${base}_SOURCES})
  list(POP_FRONT parts main)
  get_filename_component(folder ${main} DIRECTORY)
  target_sources(${target} PRIVATE ${parts})
  target_include_directories(${target} PRIVATE ${folder})
  target_compile_definitions(${target} PRIVATE TORVIK_PROCESSOR_ONLY)
endfunction()

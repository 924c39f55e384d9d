# Install layout, the one Pd itself uses for single-object externals: every object gets
# a folder of its own, NAME/NAME.l_ARCH beside NAME-help.pd. Pd 0.53 looks for
# NAME/NAME.l_ARCH in every folder of its search path, and the user's externals folder
# (~/.local/lib/pd/extra) is on that path by default, so
#
#     cmake --install build/amd64 --prefix ~/.local
#
# makes every object creatable in a fresh Pd, and its help opens from the object.
# Installing the i386 tree into the same place adds the .l_i386 files to the same
# folders; each Pd picks the file of its own architecture. The library's README, its
# pictures and its meta patch go into a folder "torvik" beside the objects.
set(TORVIK_INSTALL_DIR lib/pd/extra CACHE STRING
    "folder (relative to the install prefix) that receives one folder per object")

set(torvik_installed_objects "")
foreach(name ${TORVIK_OBJECTS})  # objects.txt, read by cmake/objects.cmake
  string(REPLACE "~" "_tilde" base "${name}")
  install(TARGETS pd_${base} LIBRARY DESTINATION ${TORVIK_INSTALL_DIR}/${name})
  install(FILES ${CMAKE_SOURCE_DIR}/help/${name}-help.pd
          DESTINATION ${TORVIK_INSTALL_DIR}/${name} OPTIONAL)
  list(APPEND torvik_installed_objects ${name})
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/help/torvik-meta.pd
        DESTINATION ${TORVIK_INSTALL_DIR}/torvik)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${TORVIK_INSTALL_DIR}/torvik/docs
        FILES_MATCHING PATTERN "*.png" PATTERN "*.md")
include(${CMAKE_SOURCE_DIR}/cmake/panels.cmake OPTIONAL)

# The list of object folders, so that tools/install.sh --uninstall removes exactly these.
string(REPLACE ";" "\n" torvik_manifest "${torvik_installed_objects}")
file(WRITE ${CMAKE_BINARY_DIR}/torvik-objects.txt "${torvik_manifest}\n")
install(FILES ${CMAKE_BINARY_DIR}/torvik-objects.txt DESTINATION ${TORVIK_INSTALL_DIR}/torvik)

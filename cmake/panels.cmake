# Install rule of the control panels (panels/NAME-panel~.pd), included by install.cmake
# once the objects are listed. Pd finds an abstraction NAME as NAME.pd or NAME/NAME.pd
# in each folder of its search path, but not inside another object's folder: each
# panel gets a folder of its own beside its object's, with the object's help patch
# under the panel's name (the help opens with the panel). The panel folders join the
# list of installed folders, so that tools/install.sh --uninstall removes them too.
file(GLOB torvik_panel_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/panels/*.pd)
foreach(panel ${torvik_panel_files})
  get_filename_component(panel_name ${panel} NAME_WE)
  string(REPLACE "-panel" "" panel_object "${panel_name}")
  list(FIND torvik_installed_objects "${panel_object}" built)
  if(built LESS 0)
    continue()
  endif()
  install(FILES ${panel} DESTINATION ${TORVIK_INSTALL_DIR}/${panel_name})
  install(FILES ${CMAKE_SOURCE_DIR}/help/${panel_object}-help.pd
          DESTINATION ${TORVIK_INSTALL_DIR}/${panel_name} RENAME ${panel_name}-help.pd OPTIONAL)
  list(APPEND torvik_installed_objects ${panel_name})
endforeach()

# halvex_windows_resources(TARGET DESCRIPTION): gives a Windows executable its icon and version.
function(halvex_windows_resources target description)
  set(HALVEX_ICON ${PROJECT_SOURCE_DIR}/assets/icon.ico)
  set(HALVEX_FILE_DESCRIPTION ${description})
  set(HALVEX_EXECUTABLE ${target})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/app.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
endfunction()

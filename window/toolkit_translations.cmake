# Qt's own words in the window's 14 languages, compiled into the program as resources under
# :/toolkit_translations/qtbase_<code>.qm, named by our language codes: Debian's translations of
# Qt (qt6-translations-l10n) where Debian has the language, and our own translations/*.ts,
# compiled by lrelease (qt6-l10n-tools), where it does not. They are data, the same on every
# platform, so a cross build takes the host's files and runs the host's lrelease.
if(CMAKE_CROSSCOMPILING)
  set(qt_host_prefix ${QT_HOST_PATH})
else()
  set(qt_host_prefix ${QT6_INSTALL_PREFIX})
endif()
find_path(HALVEX_QT_TRANSLATIONS_DIR qtbase_de.qm PATHS ${qt_host_prefix} /usr PATH_SUFFIXES share/qt6/translations
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_program(HALVEX_LRELEASE lrelease PATHS ${qt_host_prefix} /usr PATH_SUFFIXES lib/qt6/bin
             NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)

# European Portuguese is ours too: Debian has only Brazilian Portuguese, whose words differ.
set(debian_toolkit_languages da de es fi fr it nl pl tr)
set(own_toolkit_languages el is pt sv)

set(toolkit_qm_files)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/toolkit_translations)
foreach(code IN LISTS debian_toolkit_languages)
  set(qm ${HALVEX_QT_TRANSLATIONS_DIR}/qtbase_${code}.qm)
  if(NOT EXISTS ${qm})
    message(FATAL_ERROR "${qm} is missing: install qt6-translations-l10n")
  endif()
  set_source_files_properties(${qm} PROPERTIES QT_RESOURCE_ALIAS qtbase_${code}.qm)
  list(APPEND toolkit_qm_files ${qm})
endforeach()
foreach(code IN LISTS own_toolkit_languages)
  set(ts ${CMAKE_CURRENT_SOURCE_DIR}/translations/qtbase_${code}.ts)
  set(qm ${CMAKE_CURRENT_BINARY_DIR}/toolkit_translations/qtbase_${code}.qm)
  add_custom_command(OUTPUT ${qm} COMMAND ${HALVEX_LRELEASE} -silent ${ts} -qm ${qm} DEPENDS ${ts}
                     COMMENT "Compiling Qt's words in ${code}" VERBATIM)
  set_source_files_properties(${qm} PROPERTIES QT_RESOURCE_ALIAS qtbase_${code}.qm)
  list(APPEND toolkit_qm_files ${qm})
endforeach()
qt_add_resources(window "toolkit_translations" PREFIX "/toolkit_translations" FILES ${toolkit_qm_files})

# Manual pages of the command-line programs, made from their --help with help2man and
# installed (compressed) with the tools package. Without help2man the build skips them.
include(GNUInstallDirs)
find_program(KMR_HELP2MAN help2man)
find_program(KMR_GZIP gzip)

# kmr_man_page(<program target> <one-line description>)
function(kmr_man_page name description)
  if(NOT KMR_HELP2MAN OR NOT KMR_GZIP)
    return()
  endif()
  set(_page ${CMAKE_BINARY_DIR}/man/${name}.1)
  add_custom_command(OUTPUT ${_page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${KMR_HELP2MAN} --no-info --no-discard-stderr --version-string=${PROJECT_VERSION}
            --name=${description} --section=1 --source=Kelmar --output=${_page} $<TARGET_FILE:${name}>
    COMMAND ${KMR_GZIP} -9nf ${_page}
    DEPENDS ${name}
    COMMENT "Manual page of ${name}"
    VERBATIM)
  add_custom_target(${name}_man ALL DEPENDS ${_page}.gz)
  install(FILES ${_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endfunction()

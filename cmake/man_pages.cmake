# Manual pages as installed: the version of the project in the page's header, compressed as
# Debian wants them (gzip -9n: best compression, no name or time stamp, so builds repeat).
find_program(GZIP_PROGRAM gzip REQUIRED)

# install_man_page(<source page> <install component>)
function(install_man_page source component)
  get_filename_component(name ${source} NAME)
  set(page ${CMAKE_BINARY_DIR}/man/${name})
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DOUTPUT=${page} -DVERSION=${PROJECT_VERSION}
            -P ${PROJECT_SOURCE_DIR}/cmake/stamp_man_page.cmake
    COMMAND ${GZIP_PROGRAM} -9nf ${page}
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/stamp_man_page.cmake
    COMMENT "Manual page ${name}.gz")
  add_custom_target(man_page_${name} ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

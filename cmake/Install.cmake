# What `cmake --install` adds for a Linux system besides the programs: the
# manual pages (English and Korean, gzip'd as Debian keeps them), the bash
# completion, the copyright and the changelog.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(KORVANE_MAN_PAGES korvane-batch.1)
if(KORVANE_GUI)
  list(APPEND KORVANE_MAN_PAGES korvane.1)
endif()

set(compressed)
foreach(lang_dir "" ko/)
  foreach(page ${KORVANE_MAN_PAGES})
    set(source ${PROJECT_SOURCE_DIR}/docs/man/${lang_dir}${page})
    set(gz ${PROJECT_BINARY_DIR}/share/man/${lang_dir}man1/${page}.gz)
    add_custom_command(OUTPUT ${gz}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/share/man/${lang_dir}man1
      COMMAND ${GZIP_EXECUTABLE} -9n < ${source} > ${gz}
      DEPENDS ${source} VERBATIM)
    list(APPEND compressed ${gz})
    install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/${lang_dir}man1)
  endforeach()
endforeach()

set(changelog ${PROJECT_BINARY_DIR}/share/doc/korvane/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/share/doc/korvane
  COMMAND ${GZIP_EXECUTABLE} -9n < ${PROJECT_SOURCE_DIR}/cmake/debian/changelog > ${changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog VERBATIM)
add_custom_target(korvane_docs ALL DEPENDS ${compressed} ${changelog})

install(FILES ${changelog} ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korvane)
install(FILES ${PROJECT_SOURCE_DIR}/data/completion/korvane-batch
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# What `cmake --install` puts beside the program: a manual page generated from its help page, and
# bash completion.

option(QUARL_BUILD_MAN "Generate the manual page with help2man" ON)

if(QUARL_BUILD_MAN AND NOT CMAKE_CROSSCOMPILING)
  find_program(HELP2MAN_EXECUTABLE help2man)
  if(HELP2MAN_EXECUTABLE)
    # help2man runs `quarl --help` and `quarl --version` through a pipe, where both are plain text.
    set(QUARL_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/man/quarl.1)
    add_custom_command(
      OUTPUT ${QUARL_MAN_PAGE}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
      COMMAND ${HELP2MAN_EXECUTABLE} --no-info --section=1
              "--name=convert Valve Texture Format files into standard image files"
              --output=${QUARL_MAN_PAGE} $<TARGET_FILE:quarl>
      DEPENDS quarl
      COMMENT "Generating the manual page quarl.1"
      VERBATIM)
    add_custom_target(quarl_man ALL DEPENDS ${QUARL_MAN_PAGE})
    # OPTIONAL: a build of the program alone (scripts/quarl) installs without the page.
    install(FILES ${QUARL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 OPTIONAL)
  else()
    message(WARNING "help2man was not found: the manual page will not be built")
  endif()
endif()

install(FILES completion/quarl.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME quarl)

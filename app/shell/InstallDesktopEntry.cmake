# Run by cmake --install after the program is in place: the bin/ link, the
# desktop entry naming the installed program, and its registration as the
# handler of xbrimvault:// links.
set(root "$ENV{DESTDIR}")
set(program "${CMAKE_INSTALL_PREFIX}/${BRIMVAULT_PROGRAM_DIR}/Brimvault_Client")
# The Exec line holds the path unquoted, as simple openers read it.
if(program MATCHES "[ \t\"'\\\\%]")
  message(FATAL_ERROR "The install prefix must not hold blanks, quotes, backslashes or '%': ${CMAKE_INSTALL_PREFIX}")
endif()

file(MAKE_DIRECTORY "${root}${CMAKE_INSTALL_PREFIX}/bin")
file(CREATE_LINK "../${BRIMVAULT_PROGRAM_DIR}/Brimvault_Client" "${root}${CMAKE_INSTALL_PREFIX}/bin/Brimvault_Client"
     SYMBOLIC)

set(entry "${root}${CMAKE_INSTALL_PREFIX}/share/applications/brimvault-client.desktop")
set(BRIMVAULT_EXEC "${program}")
configure_file("${BRIMVAULT_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
message(STATUS "Installing: ${entry}")

# A staged install (DESTDIR) is registered by whoever installs the stage.
find_program(xdg_mime xdg-mime)
if(xdg_mime AND root STREQUAL "")
  execute_process(COMMAND "${xdg_mime}" default brimvault-client.desktop x-scheme-handler/xbrimvault
                  RESULT_VARIABLE registered)
  if(registered EQUAL 0)
    message(STATUS "Registered brimvault-client.desktop as the handler of xbrimvault:// links")
  else()
    message(WARNING "xdg-mime could not register brimvault-client.desktop for xbrimvault:// links")
  endif()
endif()

# Debian packages from `cpack -G DEB`: korvanex (the two programs) and prnview (the virtual
# printer, with the graphics libraries and fonts only it needs).
set(PACKAGE_MAINTAINER "The korvanex authors <korvanex@example.org>")

# Writes a file only when its text has changed: configure runs on every scripts/run, and a
# rewritten changelog would be compressed again each time.
function(write_when_changed path text)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${path} "${text}")
endfunction()

# The copyright file and the changelog Debian wants in /usr/share/doc/<package>.
function(install_package_docs package)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  string(REGEX REPLACE "\n+$" "" license "${license}")
  string(REGEX REPLACE "\n\n" "\n.\n" license "${license}")
  string(REGEX REPLACE "\n" "\n " license "${license}")
  set(docs ${CMAKE_BINARY_DIR}/package-docs/${package})
  string(CONCAT copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: korvanex\n"
    "\n"
    "Files: *\n"
    "Copyright: 2026 The korvanex authors\n"
    "License: Expat\n"
    "Comment: The MIT License of the LICENSE file in the source.\n"
    "\n"
    "License: Expat\n"
    " ${license}\n")
  write_when_changed(${docs}/copyright "${copyright}")
  string(CONCAT changelog
    "${package} (${PROJECT_VERSION}) unstable; urgency=medium\n"
    "\n"
    "  * Release ${PROJECT_VERSION}.\n"
    "\n"
    " -- ${PACKAGE_MAINTAINER}  Thu, 24 Dec 2026 00:00:00 +0000\n")
  write_when_changed(${docs}/changelog "${changelog}")
  add_custom_command(OUTPUT ${docs}/changelog.gz
    COMMAND ${GZIP_PROGRAM} -9nc ${docs}/changelog > ${docs}/changelog.gz
    DEPENDS ${docs}/changelog)
  add_custom_target(package_docs_${package} ALL DEPENDS ${docs}/changelog.gz)
  install(FILES ${docs}/copyright ${docs}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${package})
endfunction()

install_package_docs(korvanex)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/korvanex COMPONENT korvanex)
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/korvanex/docs COMPONENT korvanex)
set(CPACK_COMPONENTS_ALL korvanex)
if(KORVANEX_BUILD_PRNVIEW)
  install_package_docs(prnview)
  list(APPEND CPACK_COMPONENTS_ALL prnview)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvanex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The korvanex authors")
set(CPACK_PACKAGE_CONTACT ${PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Depends from what the binaries link (dpkg-shlibdeps), never typed in.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_KORVANEX_PACKAGE_NAME korvanex)
set(CPACK_DEBIAN_KORVANEX_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_KORVANEX_PACKAGE_SUGGESTS prnview)
# libcups is loaded only for LPT1=cups:, so shlibdeps cannot see it; without it the rest works.
if(KORVANEX_BUILD_CUPS)
  set(CPACK_DEBIAN_KORVANEX_PACKAGE_RECOMMENDS libcups2)
endif()
set(CPACK_DEBIAN_KORVANEX_DESCRIPTION
    "set up a dot-matrix printer by hand from a terminal
korvanex shows a title screen, walks through a fixed catalogue of eighteen
printer commands (reset, page lengths, pitches, margins, underline and
more), sending the control bytes of each one answered Y, and then offers a
test print and a typewriter mode. baldrixo is the typewriter on its own.
The printer, named by LPT1, is a line printer device, a FIFO, a capture
file, a network print server taking raw bytes (socket://HOST[:PORT], port
9100 when left out) or a CUPS queue (cups:QUEUE, or cups: for the default
destination).")

set(CPACK_DEBIAN_PRNVIEW_PACKAGE_NAME prnview)
set(CPACK_DEBIAN_PRNVIEW_PACKAGE_SECTION graphics)
# The fonts are data, which shlibdeps cannot see.
set(CPACK_DEBIAN_PRNVIEW_PACKAGE_DEPENDS "fonts-dejavu-core")
# Its CUPS backend, in /usr/lib/cups/backend, is of use with a CUPS server.
set(CPACK_DEBIAN_PRNVIEW_PACKAGE_ENHANCES "cups-daemon")
set(CPACK_DEBIAN_PRNVIEW_DESCRIPTION
    "virtual dot-matrix printer rendering a byte stream to PDF, PNG or SVG
prnview reads a captured printer byte stream, as korvanex and baldrixo send
it, and renders the pages a 9-pin, 80-column dot-matrix printer would
print. It can also stand for a network printer left running, and, as a
CUPS backend for prnview: device URIs, print each job of a queue into a
PDF in a folder. Both can run out of paper, be off line or slow on
demand.")

include(CPack)

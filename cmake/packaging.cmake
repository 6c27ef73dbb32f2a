# What the packages hold beside the program, and how CPack builds them: a ZIP for Windows, a
# Debian package and a tar archive for Linux. `cpack` in a build tree makes them; scripts/package
# does it for both build trees. Only the program and its documents are installed: the receiver,
# the version-block tool and the tests stay in the build tree.

set(QUENNICK_HOMEPAGE "https://quennick.example.org/")
set(QUENNICK_MAINTAINER "${QUENNICK_COMPANY_NAME} <quennick@example.org>")

# Packages carry the three-part version; the fourth part is only in the version resource.
set(QUENNICK_PACKAGE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")

# The Expat (MIT) terms of LICENSE as a license paragraph of Debian's copyright format: without
# the title and copyright line, each line indented by one blank and empty lines written as a lone
# dot.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE QUENNICK_LICENSE_TEXT)
string(FIND "${QUENNICK_LICENSE_TEXT}" "Permission is hereby granted" QUENNICK_TERMS_START)
if(QUENNICK_TERMS_START LESS 0)
  message(FATAL_ERROR "LICENSE does not hold the MIT terms the copyright file states")
endif()
string(SUBSTRING "${QUENNICK_LICENSE_TEXT}" ${QUENNICK_TERMS_START} -1 QUENNICK_LICENSE_PARAGRAPH)
string(STRIP "${QUENNICK_LICENSE_PARAGRAPH}" QUENNICK_LICENSE_PARAGRAPH)
string(REGEX REPLACE "\n\n" "\n.\n" QUENNICK_LICENSE_PARAGRAPH "${QUENNICK_LICENSE_PARAGRAPH}")
string(REGEX REPLACE "\n" "\n " QUENNICK_LICENSE_PARAGRAPH " ${QUENNICK_LICENSE_PARAGRAPH}")

# The libraries whose code the program carries, each with its notice: a paragraph of Debian's
# copyright format in resources/notices/, whose licenses' texts are in resources/notices/licenses/
# (Expat is LICENSE's). The Debian package's copyright file and the archives' THIRD-PARTY.txt
# give them; scripts/check-packages fails when the build compiles or links in a library that has
# no notice there.
set(QUENNICK_COMPILED_IN asio boost nlohmann-json gcc-runtime)
if(WIN32)
  list(APPEND QUENNICK_COMPILED_IN winpthreads mingw-w64-runtime)
endif()
set(QUENNICK_NOTICES "")
set(QUENNICK_NOTICE_LICENSE_NAMES "")
foreach(library ${QUENNICK_COMPILED_IN})
  file(READ ${PROJECT_SOURCE_DIR}/resources/notices/${library} notice)
  string(APPEND QUENNICK_NOTICES "\n${notice}")
  string(REGEX MATCH "\nLicense: ([^\n]*)" license_line "${notice}")
  string(REPLACE " and " ";" names "${CMAKE_MATCH_1}")
  list(APPEND QUENNICK_NOTICE_LICENSE_NAMES ${names})
endforeach()
list(REMOVE_DUPLICATES QUENNICK_NOTICE_LICENSE_NAMES)
list(REMOVE_ITEM QUENNICK_NOTICE_LICENSE_NAMES Expat)
set(QUENNICK_NOTICE_LICENSES "")
foreach(name ${QUENNICK_NOTICE_LICENSE_NAMES})
  string(REPLACE " " "-" file_name "${name}")
  file(READ ${PROJECT_SOURCE_DIR}/resources/notices/licenses/${file_name} text)
  string(APPEND QUENNICK_NOTICE_LICENSES "\n${text}")
endforeach()
string(STRIP "${QUENNICK_NOTICES}" QUENNICK_NOTICES)
string(STRIP "${QUENNICK_NOTICE_LICENSES}" QUENNICK_NOTICE_LICENSES)
set(QUENNICK_THIRD_PARTY ${CMAKE_BINARY_DIR}/package/THIRD-PARTY.txt)
if(WIN32)
  set(QUENNICK_LICENSE_FILE_NAME LICENSE.txt)
else()
  set(QUENNICK_LICENSE_FILE_NAME LICENSE)
endif()

if(WIN32)
  # The unzipped folder holds the program and its documents side by side: the README written for
  # Windows users, the license and the third-party notices, with CR LF line ends, which every
  # Notepad shows.
  configure_file(${PROJECT_SOURCE_DIR}/docs/README.txt ${CMAKE_BINARY_DIR}/package/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/package/LICENSE.txt
                 @ONLY NEWLINE_STYLE CRLF)
  # configure_file's CR LF is the template's own lines'; the texts put in get theirs here.
  foreach(part QUENNICK_NOTICES QUENNICK_LICENSE_PARAGRAPH QUENNICK_NOTICE_LICENSES)
    string(REPLACE "\n" "\r\n" ${part} "${${part}}")
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/resources/notices/THIRD-PARTY.txt.in ${QUENNICK_THIRD_PARTY}
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/package/README.txt ${CMAKE_BINARY_DIR}/package/LICENSE.txt
                ${QUENNICK_THIRD_PARTY}
          DESTINATION .)
else()
  # Both Linux packages get the manual page compressed, as man expects it; the Debian package
  # also gets Debian's copyright file (with the third-party notices) and changelog instead of
  # LICENSE, and its README compressed, as Debian does with documents over 4 KiB. gzip -n leaves
  # the name and time out of the archive, so the same sources give the same package.
  set(QUENNICK_DEBIAN_DIR ${CMAKE_BINARY_DIR}/debian)
  configure_file(${PROJECT_SOURCE_DIR}/resources/notices/THIRD-PARTY.txt.in ${QUENNICK_THIRD_PARTY}
                 @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/resources/debian/copyright.in ${QUENNICK_DEBIAN_DIR}/copyright
                 @ONLY)

  foreach(document docs/quennick.1 resources/debian/changelog README.md)
    get_filename_component(name ${document} NAME)
    add_custom_command(
      OUTPUT ${QUENNICK_DEBIAN_DIR}/${name}.gz
      COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/${document} > ${QUENNICK_DEBIAN_DIR}/${name}.gz
      DEPENDS ${PROJECT_SOURCE_DIR}/${document}
      COMMENT "Compressing ${document}")
  endforeach()
  add_custom_target(quennick_documents ALL
    DEPENDS ${QUENNICK_DEBIAN_DIR}/quennick.1.gz ${QUENNICK_DEBIAN_DIR}/changelog.gz
            ${QUENNICK_DEBIAN_DIR}/README.md.gz)

  install(FILES ${QUENNICK_DEBIAN_DIR}/quennick.1.gz DESTINATION share/man/man1)
  # `cmake --install` gives what the Debian package gives; the tar archive's documents are
  # installed only for it.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${QUENNICK_THIRD_PARTY}
          DESTINATION share/doc/quennick COMPONENT archive EXCLUDE_FROM_ALL)
  install(FILES ${QUENNICK_DEBIAN_DIR}/copyright ${QUENNICK_DEBIAN_DIR}/changelog.gz
                ${QUENNICK_DEBIAN_DIR}/README.md.gz
          DESTINATION share/doc/quennick COMPONENT debian)
  # Installed as packed: stripped (CPack has the install strip it; `cmake --install` without
  # --strip gets the same here), and without .comment, as Debian strips it, the compilers' names
  # that every object file brings along.
  install(CODE "
    set(program \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/quennick\")
    if(NOT CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" \"\${program}\" COMMAND_ERROR_IS_FATAL ANY)
    endif()
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment \"\${program}\"
                    COMMAND_ERROR_IS_FATAL ANY)")
  # Which components each package holds: CPack reads this file once for each of its generators.
  configure_file(${PROJECT_SOURCE_DIR}/cmake/cpack-components.cmake.in
                 ${CMAKE_BINARY_DIR}/cpack-components.cmake @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack-components.cmake)
endif()

set(CPACK_PACKAGE_NAME quennick)
set(CPACK_PACKAGE_VENDOR "${QUENNICK_COMPANY_NAME}")
set(CPACK_PACKAGE_CONTACT "${QUENNICK_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${QUENNICK_HOMEPAGE}")
set(CPACK_PACKAGE_VERSION "${QUENNICK_PACKAGE_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Without it CPack would put its own generic text into the Debian description. Lines as they
# go into the package's control file.
set(CPACK_PACKAGE_DESCRIPTION
"Quennick is a small command-line tool that delivers one text event, with
optional host, index, source and sourcetype values, to a Splunk server: to a
port that the server has enabled as a TCP data input or a TLS data input, or
to its HTTP Event Collector. Several servers can be given: the first one to
try follows the clock, and the others are tried in turn when it cannot be
reached. The tool retries until a server has taken the event, so a scheduled
task can hand its event over and rely on the exit code.")
set(CPACK_STRIP_FILES ON)
# The folders that CPack makes itself, as Debian wants them whatever the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${QUENNICK_DIRECTORY_PERMISSIONS})
# For `cpack --config CPackSourceConfig.cmake`: the sources without the repository and builds.
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-win32")
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_PACKAGE_FILE_NAME
      "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")

  # quennick_1.0.0_amd64.deb, with the architecture from dpkg and the dependencies from
  # dpkg-shlibdeps.
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUENNICK_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUENNICK_HOMEPAGE}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Loaded at run time for -tls only, so dpkg-shlibdeps cannot see it, and plain TCP runs
  # without it: a -tls run on a system without it ends with exit code 4 and says why.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libssl3 (>= 3.0.0)")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)

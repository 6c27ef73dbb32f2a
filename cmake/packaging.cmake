# What the packages hold beside the program, and how CPack builds them: a ZIP for Windows, a
# Debian package and a tar archive for Linux. `cpack` in a build tree makes them; scripts/package
# does it for both build trees. Only the program and its documents are installed: the receiver,
# the version-block tool and the tests stay in the build tree.

set(QUENNICK_HOMEPAGE "https://quennick.example.org/")
set(QUENNICK_MAINTAINER "${QUENNICK_COMPANY_NAME} <quennick@example.org>")

if(WIN32)
  # The unzipped folder holds the program and its documents side by side.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/docs/quennick.1 DESTINATION share/man/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
          DESTINATION share/doc/quennick)
endif()

set(CPACK_PACKAGE_NAME quennick)
set(CPACK_PACKAGE_VENDOR "${QUENNICK_COMPANY_NAME}")
set(CPACK_PACKAGE_CONTACT "${QUENNICK_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${QUENNICK_HOMEPAGE}")
# Packages carry the three-part version; the fourth part is only in the version resource.
set(CPACK_PACKAGE_VERSION
    "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Without it CPack would put its own generic text into the Debian description. Lines as they
# go into the package's control file.
set(CPACK_PACKAGE_DESCRIPTION
"Quennick is a small command-line tool that delivers one text event, with
optional host, index, source and sourcetype values, to a port that a Splunk
server has enabled as a TCP data input. Several servers can be given: the
first one to try follows the clock, and the others are tried in turn when it
cannot be reached. The tool retries until a server has taken the event, so a
scheduled task can hand its event over and rely on the exit code.")
set(CPACK_STRIP_FILES ON)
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
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)

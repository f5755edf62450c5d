# The Debian package (scripts/package.sh): the program as `cmake --install` lays it out below /usr,
# with the documentation files Debian asks for, stripped, and with its run-time dependencies.
include(GNUInstallDirs)

set(KLARINTO_PACKAGE_MAINTAINER "Klarinto <packages@klarinto.app>" CACHE STRING
  "Maintainer of the Debian package: name and e-mail address")

# The package's changelog entry is the AppStream release of this version, so the two never disagree.
set(metainfo "${PROJECT_SOURCE_DIR}/resources/linux/app.klarinto.Klarinto.metainfo.xml")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${metainfo}")
file(READ "${metainfo}" metainfo_text)
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
if(NOT metainfo_text MATCHES "<release version=\"${version_pattern}\" date=\"([0-9-]+)\"")
  message(FATAL_ERROR "${metainfo} has no <release> of version ${PROJECT_VERSION}: add it with its date")
endif()
set(KLARINTO_RELEASE_DATE "${CMAKE_MATCH_1}")
execute_process(COMMAND date -u -R -d "${KLARINTO_RELEASE_DATE}" OUTPUT_VARIABLE release_date
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# A package is for the release it was built on: dpkg-shlibdeps names that release's libraries
# (libicu72 on Debian 12, libicu76 on Debian 13), which the other release does not have. Its version,
# and so its file name, carries the release, as Debian's own updates do: 0.1.0+deb12 on Debian 12,
# and 0.1.0+deb13, the later version, on Debian 13, so a machine upgraded to Debian 13 takes that one.
cmake_host_system_information(RESULT os_id QUERY DISTRIB_ID)
cmake_host_system_information(RESULT os_version QUERY DISTRIB_VERSION_ID)
cmake_host_system_information(RESULT os_codename QUERY DISTRIB_VERSION_CODENAME)
if(os_id STREQUAL "debian")
  set(os_id deb)
endif()
# Debian's testing has a code name before it has a number.
if(os_version)
  set(os_release "${os_id}${os_version}")
elseif(os_codename)
  set(os_release "${os_id}.${os_codename}")
else()
  message(FATAL_ERROR "/etc/os-release names no release, so the package could not say which one it is for")
endif()
string(REGEX REPLACE "[^a-z0-9.]" "" os_release "${os_release}")
set(KLARINTO_PACKAGE_VERSION "${PROJECT_VERSION}+${os_release}")
# The changelog's distribution is the release's code name.
if(NOT os_codename)
  set(os_codename unstable)
endif()

set(doc_dir "${CMAKE_CURRENT_BINARY_DIR}/package-doc")
file(WRITE "${doc_dir}/changelog"
  "klarinto (${KLARINTO_PACKAGE_VERSION}) ${os_codename}; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- ${KLARINTO_PACKAGE_MAINTAINER}  ${release_date}\n")
# No name or time stamp in the archive, so the same sources give the same package.
execute_process(COMMAND gzip -9 -n -c INPUT_FILE "${doc_dir}/changelog" OUTPUT_FILE "${doc_dir}/changelog.gz"
  COMMAND_ERROR_IS_FATAL ANY)

# The copyright file holds the open-source notices the program shows, licence texts included.
get_property(notices_file GLOBAL PROPERTY KLARINTO_THIRD_PARTY_NOTICES)
file(READ "${notices_file}" notices)
file(WRITE "${doc_dir}/copyright"
  "Klarinto: local, offline Dutch dictation.\n"
  "Copyright: the makers of Klarinto. All rights reserved.\n\n"
  "Klarinto uses the open-source software, font and icons listed below, as the program shows them.\n"
  "On Debian systems the full texts of the GNU Lesser General Public License versions 2.1 and 3,\n"
  "of the GNU General Public License version 2 and of the Apache License 2.0 are in\n"
  "/usr/share/common-licenses/LGPL-2.1, /usr/share/common-licenses/LGPL-3,\n"
  "/usr/share/common-licenses/GPL-2 and /usr/share/common-licenses/Apache-2.0.\n\n"
  "${notices}")

install(FILES "${doc_dir}/copyright" "${doc_dir}/changelog.gz" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/klarinto")

# The manual page, in English and in Dutch, dated with the release.
foreach(page "klarinto.1|man1" "klarinto.nl.1|nl/man1")
  string(REPLACE "|" ";" parts "${page}")
  list(GET parts 0 source)
  list(GET parts 1 section_dir)
  string(REPLACE "/" "-" folder "${section_dir}")
  configure_file("${PROJECT_SOURCE_DIR}/resources/linux/${source}.in" "${doc_dir}/${folder}/klarinto.1" @ONLY)
  execute_process(COMMAND gzip -9 -n -c INPUT_FILE "${doc_dir}/${folder}/klarinto.1"
    OUTPUT_FILE "${doc_dir}/${folder}/klarinto.1.gz" COMMAND_ERROR_IS_FATAL ANY)
  install(FILES "${doc_dir}/${folder}/klarinto.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/${section_dir}")
endforeach()

# What the package installs, for scripts/package.sh to bring up to date. Ninja gives the name
# klarinto to the program's file in libexec as well, and builds that for it, not the command.
add_custom_target(klarinto_package_contents)
add_dependencies(klarinto_package_contents klarinto klarinto_program)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME klarinto)
set(CPACK_PACKAGE_VERSION "${KLARINTO_PACKAGE_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local, offline Dutch dictation into any text field")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Hold a shortcut, speak Dutch, and clean Dutch text lands in the focused field\n"
  "of the program in front. Speech recognition runs on this computer: audio never\n"
  "leaves it and is never written to disk. The speech model (about 1.6 GB) is\n"
  "downloaded once, on first use.")
set(CPACK_PACKAGE_CONTACT "${KLARINTO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/KlarintoPackageStrip.cmake")
if(KLARINTO_WEBSITE_URL)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KLARINTO_WEBSITE_URL}")
endif()
# The libraries the binary links come from dpkg-shlibdeps; the QML modules the views import and
# the portal's file dialogs are loaded at run time, so no linker sees them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What dictation needs from the desktop at run time: an audio server with PulseAudio's interface,
# a Secret Service provider for the history's key, and the accessibility bus for the focused field.
string(JOIN ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "pulseaudio | pipewire-pulse" "gnome-keyring | kwallet6 | libkf5wallet-bin | keepassxc" at-spi2-core)
string(JOIN ", " CPACK_DEBIAN_PACKAGE_DEPENDS
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-shapes qml6-module-qtquick-dialogs qml6-module-qtqml-workerscript
  qml6-module-qt-labs-folderlistmodel qt6-xdgdesktopportal-platformtheme)
include(CPack)

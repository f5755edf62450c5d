# Installs the build, stripped as the README says, into a throw-away prefix and checks the desktop
# integration files.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --strip RESULT_VARIABLE rc
  OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(file bin/klarinto
             libexec/klarinto/klarinto
             share/applications/app.klarinto.Klarinto.desktop
             share/metainfo/app.klarinto.Klarinto.metainfo.xml
             share/icons/hicolor/scalable/apps/app.klarinto.Klarinto.svg
             share/doc/klarinto/copyright
             share/doc/klarinto/changelog.gz
             share/man/man1/klarinto.1.gz
             share/man/nl/man1/klarinto.1.gz)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(COMMAND readelf --section-headers ${PREFIX}/bin/klarinto OUTPUT_VARIABLE sections
  COMMAND_ERROR_IS_FATAL ANY)
if(sections MATCHES "\\.debug_info|\\.symtab")
  message(FATAL_ERROR "bin/klarinto was installed with its debug information or symbol table")
endif()

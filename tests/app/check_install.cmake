# Installs the build into a throw-away prefix and checks the desktop integration files.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(file bin/klarinto
             share/applications/app.klarinto.Klarinto.desktop
             share/metainfo/app.klarinto.Klarinto.metainfo.xml
             share/icons/hicolor/scalable/apps/app.klarinto.Klarinto.svg
             share/doc/klarinto/copyright
             share/doc/klarinto/changelog.gz)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

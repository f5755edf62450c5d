# klarinto_add_test(<name> SOURCES ... [LIBS ...] [DESKTOP] [WAYLAND] [GUI] [QT_FREE] [LABELS ...])
#
# One CTest test per executable. DESKTOP tests need the throw-away desktop that
# scripts/desktop-session.sh provides; they share one display, so they never run at once.
# WAYLAND tests are desktop tests of the throw-away Wayland desktop that scripts/wayland-session.sh
# provides (labels desktop and wayland); they run once per compositor there, never in the X11 one.
# QT_FREE tests link a plain GoogleTest main; the others get a main that creates the
# Qt application object the test needs (QGuiApplication-based for DESKTOP tests). GUI tests
# get the GUI application on the offscreen platform: views without an X server.
function(klarinto_add_test name)
  cmake_parse_arguments(T "DESKTOP;WAYLAND;GUI;QT_FREE" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(T_WAYLAND)
    set(T_DESKTOP TRUE)
  endif()
  add_executable(${name} ${T_SOURCES})
  if(T_QT_FREE)
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
    # The Qt-free support headers (row_test_name.h) are theirs too.
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  elseif(T_DESKTOP OR T_GUI)
    target_link_libraries(${name} PRIVATE klarinto_test_main_gui ${T_LIBS})
  else()
    target_link_libraries(${name} PRIVATE klarinto_test_main ${T_LIBS})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set(labels ${T_LABELS})
  if(T_DESKTOP)
    list(APPEND labels desktop)
    if(T_WAYLAND)
      list(APPEND labels wayland)
    endif()
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK desktop_display)
  else()
    list(APPEND labels unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "KLARINTO_SOURCE_DIR=${PROJECT_SOURCE_DIR};KLARINTO_SHARED_DIR=${PROJECT_SOURCE_DIR}/../shared")
  if(T_GUI)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  endif()
endfunction()

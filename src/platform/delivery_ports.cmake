pkg_check_modules(DELIVERY_GOBJECT REQUIRED IMPORTED_TARGET gobject-2.0)
target_sources(klarinto_platform PRIVATE
  accessibility_mapping.cpp
  atspi_accessibility.cpp
  qt_clipboard.cpp
  clipboard_keeper.cpp
  desktop_entries.cpp
  x11_application_directory.cpp
  x11_connection.cpp
  x11_window_focus.cpp
  xtest_keyboard_synthesizer.cpp)
target_link_libraries(klarinto_platform PUBLIC Qt6::Gui PRIVATE PkgConfig::ATSPI PkgConfig::DELIVERY_GOBJECT PkgConfig::XCB)

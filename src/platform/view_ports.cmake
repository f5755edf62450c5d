target_sources(klarinto_platform PRIVATE
  motion_preference.h
  desktop_motion_preference.cpp)
target_link_libraries(klarinto_platform PRIVATE PkgConfig::GIO)
target_sources(klarinto_platform PRIVATE
  desktop_compositing.h
  x11_desktop_compositing.cpp)
target_sources(klarinto_platform PRIVATE
  file_dialogs.h
  file_dialogs.cpp)

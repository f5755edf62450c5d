target_sources(klarinto_platform PRIVATE
  linux_permission_probes.cpp
  permission_probes.h
  pulse_audio_input.cpp
  x11_keyboard_tap.cpp)
target_link_libraries(klarinto_platform PRIVATE PkgConfig::XCB PkgConfig::PULSE Qt6::DBus Qt6::Concurrent)
target_link_libraries(klarinto_platform PUBLIC QCoro6::Core)

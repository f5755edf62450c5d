target_sources(klarinto_platform PRIVATE
  pulse_audio_input.cpp
  x11_keyboard_tap.cpp)
target_link_libraries(klarinto_platform PRIVATE PkgConfig::XCB PkgConfig::PULSE)

target_sources(klarinto_platform PRIVATE
  accessibility_mapping.cpp)
target_link_libraries(klarinto_platform PRIVATE PkgConfig::ATSPI)

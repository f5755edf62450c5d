target_sources(klarinto_platform PRIVATE language_model.h local_model_server.h local_model_server.cpp)
target_link_libraries(klarinto_platform PUBLIC Qt6::Network QCoro6::Network nlohmann_json::nlohmann_json)

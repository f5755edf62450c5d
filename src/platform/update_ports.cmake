target_sources(klarinto_platform PRIVATE update_framework.h signed_feed_updates.cpp)
target_link_libraries(klarinto_platform PUBLIC Qt6::Network OpenSSL::Crypto)

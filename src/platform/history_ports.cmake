target_sources(klarinto_platform PRIVATE
  aes_gcm.cpp
  secure_bytes.cpp
)
target_link_libraries(klarinto_platform PUBLIC OpenSSL::Crypto)
target_sources(klarinto_platform PRIVATE keychain_history_key_store.cpp)
target_link_libraries(klarinto_platform PRIVATE PkgConfig::SECRET)

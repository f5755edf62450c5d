#pragma once

#include <QString>

#include <cstdint>

namespace klarinto {

// Mesa keeps the index of its shader cache in a memory-mapped file. On a file system without room a
// write into a fresh page of that mapping is not a failed call but SIGBUS, which ends the program as
// soon as its first window is drawn. Where the cache would live has less room than this, the cache is
// switched off for the process: shaders are then compiled at every start, which costs time, never data.
inline constexpr std::uint64_t shaderCacheRoomNeeded = 64ull * 1024 * 1024;

// The folder Mesa's cache would use: $MESA_SHADER_CACHE_DIR, else $XDG_CACHE_HOME, else ~/.cache
// (Mesa puts its own folder inside).
QString shaderCacheFolder();

// Sets MESA_SHADER_CACHE_DISABLE when the file system of shaderCacheFolder() (or of its nearest
// existing parent) has less than `roomNeeded` bytes free for the user, or cannot be asked. A cache
// the user already switched off or on by that variable is left alone. True when it switched the
// cache off. Call before anything loads a graphics driver.
bool turnOffShaderCacheWithoutRoom(std::uint64_t roomNeeded = shaderCacheRoomNeeded);

} // namespace klarinto

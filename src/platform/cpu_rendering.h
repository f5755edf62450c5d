#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace klarinto {

// Without a GPU (a virtual machine, a remote desktop, a computer whose driver is missing) Mesa draws
// OpenGL on the CPU, and Qt Quick over OpenGL draws a whole window again for every frame of any
// motion in it: a small wave that breathes in a corner then takes more than two cores. Qt Quick's
// own software renderer draws only what changed, and the views look the same in it.

// The OpenGL renderer of this display as a throw-away context names it ("llvmpipe (LLVM 15.0.6,
// 256 bits)"); nothing when no context can be had. Needs the application object; loads the driver.
std::optional<QByteArray> openGlRenderer();

// Whether a renderer name is one of Mesa's CPU rasterisers (llvmpipe, softpipe, the old "Software
// Rasterizer", and a layer over one of them such as zink on llvmpipe), not a GPU's driver.
bool isCpuRenderer(QByteArrayView renderer);

} // namespace klarinto

#include "platform/cpu_rendering.h"

#include <gtest/gtest.h>

using namespace klarinto;

// Renderer names as Mesa and the GPU drivers give them: only Mesa's CPU rasterisers count, also
// under a layer, and a GPU whose driver names the LLVM it compiles with does not.
TEST(CpuRendering, OnlyMesasCpuRasterisersCount)
{
    const struct {
        const char *renderer;
        bool cpu;
    } rows[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"llvmpipe (LLVM 19.1.7, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"zink Vulkan 1.3(llvmpipe (LLVM 19.1.7, 256 bits) (MESA_LLVMPIPE))", true},
        {"AMD Radeon RX 580 Series (radeonsi, polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce GTX 1650/PCIe/SSE2", false},
        {"virgl (NVIDIA GeForce RTX 3060/PCIe/SSE2)", false},
        {"", false},
    };
    for (const auto &row : rows) EXPECT_EQ(isCpuRenderer(row.renderer), row.cpu) << row.renderer;
}

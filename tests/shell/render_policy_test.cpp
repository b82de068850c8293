/*
 * Checks how the name of the OpenGL renderer decides whether compositing is turned off or left to
 * WebKit.
 */
#include "shell/render_policy.h"

#include <gtest/gtest.h>

namespace spindrel {
namespace {

TEST(RenderPolicy, SoftwareRenderersTurnCompositingOffAndHardwareKeepsWebKitsChoice) {
  struct Case {
    std::optional<std::string_view> renderer;
    Compositing expected;
  };
  // An empty or absent name counts as software. The zink row names Vulkan but has llvmpipe
  // underneath, so the match must look inside the parentheses. The Radeon row mentions LLVM while
  // being hardware, so that word alone must not turn compositing off.
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", Compositing::Off},
      {"softpipe", Compositing::Off},
      {"Software Rasterizer", Compositing::Off},
      {"Mesa DRI swrast", Compositing::Off},
      {"kms_swrast", Compositing::Off},
      {"SWR (LLVM 9.0, 256 bits)", Compositing::Off},
      {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", Compositing::Off},
      {"", Compositing::Off},
      {std::nullopt, Compositing::Off},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Compositing::WebKitDefault},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", Compositing::WebKitDefault},
      {"NVIDIA GeForce GTX 1080/PCIe/SSE2", Compositing::WebKitDefault},
      {"virgl (NVIDIA GeForce RTX 3060)", Compositing::WebKitDefault},
      {"Mali-G52 (Panfrost)", Compositing::WebKitDefault},
      {"Apple M1 (G13G B1)", Compositing::WebKitDefault},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compositing_for_renderer(c.renderer), c.expected) << (c.renderer ? *c.renderer : "(no GL)");
}

}  // namespace
}  // namespace spindrel

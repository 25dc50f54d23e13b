#include "services/streaming/graphics_hooks.h"

#include <gtest/gtest.h>

namespace SAS {
namespace {

TEST(GraphicsHooksTest, WithoutARendererNothingWaits) {
  ResetGraphicsHooks();
  EXPECT_FALSE(IsLowEndPath());
  EXPECT_FALSE(AreBindingsPending());
  // An emptied slot notes the count and waits until it has grown by two: the
  // second check after it must see that.
  const uint32_t noted = GraphicsFrameCount();
  EXPECT_LT(GraphicsFrameCount() - noted, 2u);
  EXPECT_GE(GraphicsFrameCount() - noted, 2u);

  // A partial install keeps the neutral answers for the values it leaves out.
  GraphicsHooks hooks;
  hooks.lowEnd = [] { return true; };
  SetGraphicsHooks(hooks);
  EXPECT_TRUE(IsLowEndPath());
  EXPECT_FALSE(AreBindingsPending());
  EXPECT_NE(GraphicsFrameCount(), GraphicsFrameCount());
  ResetGraphicsHooks();
  EXPECT_FALSE(IsLowEndPath());
}

}  // namespace
}  // namespace SAS

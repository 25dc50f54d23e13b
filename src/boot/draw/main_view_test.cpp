#include "boot/draw/main_view.h"

#include <gtest/gtest.h>

#include "render/framework/views.h"

namespace {

// Clip space straight onto the interface screen: x and y from -1 to 1
// become 0 to 800 and 450 to 0; w comes from z, so points at z 0 or behind
// are behind the camera.
TEST(MainViewTest, PointsGoThroughTheNotedViewOntoTheInterfaceScreen) {
  float x = -1, y = -1;
  ForgetMainView();
  EXPECT_FALSE(MainViewToInterface(0, 0, 1, &x, &y));

  RFW::View view;
  view.viewProjection = cMatrix::kIdentity;
  view.viewProjection.m[2][3] = 1.0f;  // w = z
  view.viewProjection.m[3][3] = 0.0f;
  NoteMainView(view);
  struct Case {
    float x, y, z;
    bool shown;
    float screenX, screenY;
  } cases[] = {
      {0, 0, 1, true, 400, 225},
      {1, 1, 2, true, 600, 112.5f},  // the perspective divide halves it
      {-1, -1, 1, true, 0, 450},
      {0, 0, 0, false, 0, 0},   // on the camera
      {0, 0, -1, false, 0, 0},  // behind it
  };
  for (const Case& c : cases) {
    x = y = -1;
    ASSERT_EQ(MainViewToInterface(c.x, c.y, c.z, &x, &y), c.shown) << c.x << ", " << c.y << ", " << c.z;
    if (!c.shown) continue;
    EXPECT_NEAR(x, c.screenX, 1e-3);
    EXPECT_NEAR(y, c.screenY, 1e-3);
  }
  ForgetMainView();
  EXPECT_FALSE(MainViewToInterface(0, 0, 1, &x, &y));
}

}  // namespace

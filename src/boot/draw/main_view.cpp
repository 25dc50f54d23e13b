/*
 * Keeps a copy of the last noted view's view-projection and converts points with it in both
 * directions. NoteMainView stores the matrix and sets gNoted, which the queries test first;
 * ForgetMainView clears only that flag. MainViewToInterface projects a world point to the screen,
 * and MainViewSegment goes back through the inverse matrix.
 */
#include "boot/draw/main_view.h"

#include <cmath>

#include "framework/math/vector_maths.h"
#include "render/framework/views.h"

namespace {

constexpr float kInterfaceWidth = 800.0f;
constexpr float kInterfaceHeight = 450.0f;

bool gNoted = false;
cMatrix gViewProjection;

}  // namespace

void NoteMainView(const RFW::View& view) {
  gViewProjection = view.viewProjection;
  gNoted = true;
}

void ForgetMainView() { gNoted = false; }

bool MainViewProjection(cMatrix* out) {
  if (!gNoted) return false;
  *out = gViewProjection;
  return true;
}

bool MainViewToInterface(float x, float y, float z, float* screenX, float* screenY) {
  if (!gNoted || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return false;
  // The clip-space w before the divide says which side of the camera it is.
  const auto& m = gViewProjection.m;
  const float w = x * m[0][3] + y * m[1][3] + z * m[2][3] + m[3][3];
  // Past the divide, a point behind the camera could still land on the screen. Written this way
  // round, the test also turns away a NaN w.
  if (!(w > 0.0f)) return false;
  cVector p;
  cMatrix::TransformPerspective(gViewProjection, cVector{x, y, z, 1.0f}, p);
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  *screenX = (p.x + 1.0f) * kInterfaceWidth * 0.5f;
  *screenY = (1.0f - p.y) * kInterfaceHeight * 0.5f;
  return true;
}

bool MainViewSegment(float screenX, float screenY, cVector* from, cVector* to) {
  if (!gNoted || !std::isfinite(screenX) || !std::isfinite(screenY)) return false;
  cMatrix inverse;
  cMatrix::Inverse(gViewProjection, inverse);
  // Undoes the mapping in MainViewToInterface: (400, 225) becomes (0, 0), and the top left corner
  // (0, 0) becomes (-1, 1).
  const float x = screenX / (kInterfaceWidth * 0.5f) - 1.0f;
  const float y = 1.0f - screenY / (kInterfaceHeight * 0.5f);
  // The near and the far plane of the projection (depth 0 and 1).
  cVector ends[2];
  // The index doubles as the depth. The outputs are written only after both ends prove finite, so
  // a failure leaves them untouched.
  for (int i = 0; i < 2; ++i) {
    cVector p;
    cMatrix::TransformPerspective(inverse, cVector{x, y, static_cast<float>(i), 1.0f}, p);
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    ends[i] = cVector{p.x, p.y, p.z, 0.0f};
  }
  *from = ends[0];
  *to = ends[1];
  return true;
}

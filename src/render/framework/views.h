// Views: one camera rendered into one render target for one frame. The frame
// driver fills a `View` per active camera slot every frame; render modules
// read its matrices, clip planes, camera basis and LOD values. The same
// record holds the visibility module's visibility views.
//
// Matrices are row-major for row vectors (p x M). Angles are radians except
// the camera state's "FovV" (degrees). A point is inside a clip plane when
// dot(normal, p) + d >= 0. Invalid near or far values from a camera leave the
// previous ones. Main thread only.
#ifndef ZANVIL_RENDER_FRAMEWORK_VIEWS_H_
#define ZANVIL_RENDER_FRAMEWORK_VIEWS_H_

#include <cstdint>

#include "framework/math/vector_maths.h"
#include "render/murlo/murlo_types.h"
#include "shadercore/frame/projections.h"

namespace RFW {

// The camera state the game writes each update and the renderer reads
// interpolated: one layout with the Murlo type of the same name.
using sCameraUpdate = ::sCameraUpdate;

struct ClipPlane {
  cVector normal;
  float d;
};

struct ViewCamera {
  ViewCamera();

  float lodScale;
  cMatrix viewMatrix;
  cMatrix orientation;
  ClipPlane planes[5];  // sides 0-3, then the near plane
  cVector position;
  cVector right;
  cVector up;
  cVector direction;
  float halfAngleH;
  float halfAngleV;
  float aspect;
  float tanSquaredV;
  float near;
  float far;
  float lodFactor;
  float lodBias;
  std::int32_t minLodLevel;
  std::uint8_t extraByte;
  float focusDistance;
  float focusRange;
  float focusEnabled;
  std::uint32_t stateBits;
};

struct View {
  View();
  // Copies the matrices, the camera record and the trailing fields.
  static void Assign(View& to, const View& from);

  cMatrix projection;
  cMatrix viewMatrix;
  cMatrix cullViewProjection;
  cMatrix pixelViewProjection;
  cMatrix spare;
  cMatrix viewProjection;
  ViewCamera camera;
  const float* frameViewMatrix;
  std::int32_t userValue;
  std::int32_t cameraIndex;
  std::int32_t target;  // render-target slot, -1 none
  std::int32_t viewFlags;
  std::int32_t time;

  // Basis, clip planes, view matrix, orientation and LOD factor of the camera.
  static void SetupCamera(ViewCamera& camera);
  static bool IsPointOutside(const ViewCamera& camera, const cVector& point);
  static bool IsSphereInside(const ViewCamera& camera, const cVector& centre, float radius);
  // Level 0 (finest) near the camera up to levelCount - 1 far away.
  static std::int32_t SelectLod(const ViewCamera& camera, const cVector& position, std::uint32_t levelCount,
                                float sizeFactor, float distanceScale);
  // The camera position and the four frustum edge directions.
  static void GetCornerRays(const ViewCamera& camera, cVector* outPosition, cVector* outRay0,
                            cVector* outRay1, cVector* outRay2, cVector* outRay3);
  // The view's eye and the unit directions of its frustum's four side
  // edges in turn round the frustum, each pointing away from the eye:
  // top right, top left, bottom left, bottom right (right and up as the
  // picture shows them). The pointer's ray is made from the eye and the
  // first, second and fourth edge.
  static void ComputeClipPlanes(const View& view, cVector* eye, cVector edges[4]);
};

constexpr std::int32_t kMaxViews = 8;

// What the render phases receive: the frame's views.
struct FrameData {
  View views[kMaxViews];
  std::int32_t viewCount = 0;
};

// View matrix looking from eye to target, row-vector convention.
cMatrix LookAt(const cVector& eye, const cVector& target, const cVector& up);
// q v q^-1 for a unit quaternion.
cVector RotateByQuat(const cVector& v, const cQuat& q);
// Perspective with depth from -1 to 1, x and y scaled by sx and sy.
cMatrix DepthRangePerspective(const ViewCamera& camera, float sx, float sy);
// Centred orthographic matrix with depth from 0 to 1.
cMatrix OrthographicMatrix(float left, float right, float bottom, float top, float nearClip, float farClip);
// 4 floats to a colour where 1.0 is 0x80: red low, alpha high, each channel
// truncated and limited to 255.
std::uint32_t PackColour128(const float colour[4]);
// The box moved by the matrix, grown by itself moved by -direction (shadow
// casters).
void ExtrudeBox(ShaderCore::Box* out, const cVector& direction, const ShaderCore::Box& box,
                const cMatrix& matrix);

}  // namespace RFW

#endif  // ZANVIL_RENDER_FRAMEWORK_VIEWS_H_

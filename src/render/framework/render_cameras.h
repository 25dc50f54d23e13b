// Render cameras: the link between the game's camera logic, which runs in the
// fixed update steps, and the renderer, which draws in between. Each of the
// 16 cameras is a double-buffered camera state written with the update's time
// stamp and read interpolated at render time; a binding table says which
// camera each framework camera slot looks through and on which clock. Two
// one-shot offsets (camera shake) turn and move the camera for one read.
//
// The states live in a `CameraVariables` store. The built-in one keeps the
// two newest states per camera with their stamps, as the variable store
// does for a double-buffered variable ("RFW_Cameras/Camera%d"); another
// store can be installed in its place.
//
// Stamps are TimeManager pass stamps (1/3000 s). A 17th camera answers
// 0xffff; writes to a camera of 16 or more, without a writer, or with a null
// state do nothing; reads of rows of 16 or more, or of rows without a camera,
// leave the output untouched. Main thread only.
#ifndef ZANVIL_RENDER_FRAMEWORK_RENDER_CAMERAS_H_
#define ZANVIL_RENDER_FRAMEWORK_RENDER_CAMERAS_H_

#include <cstdint>

#include "framework/math/vector_maths.h"
#include "render/framework/views.h"

namespace RFW {

constexpr int kMaxRenderCameras = 16;
constexpr std::uint16_t kNoCamera = 0xffff;

// Where the camera states are kept between the update and the render.
class CameraVariables {
 public:
  virtual ~CameraVariables();
  virtual bool Attach(std::uint16_t camera, std::int32_t stamp) = 0;
  virtual void Detach(std::uint16_t camera, std::int32_t stamp) = 0;
  virtual void Write(std::uint16_t camera, const sCameraUpdate& state, std::int32_t stamp) = 0;
  // False while the camera has never been written.
  virtual bool Read(std::uint16_t camera, std::int32_t stamp, sCameraUpdate* out) = 0;
};

// Null puts the built-in store back. Install before any camera is made.
void SetCameraVariables(CameraVariables* variables);

// The camera-state blend: vectors' x, y, z and the five floats linearly,
// Index and ProjectionType from the older state, bytes 88-91 and the
// vectors' w untouched in `out`.
void InterpolateCameraState(const sCameraUpdate& older, const sCameraUpdate& newer, float factor,
                            sCameraUpdate* out);

struct Camera {
  std::uint16_t index;
  std::uint16_t inUse;
  bool reader;
  bool writer;
};

struct CameraBinding {
  std::int32_t bindTime;
  Camera* previous;
  Camera* camera;     // null: none
  std::int32_t pass;  // 0 game time, 1 real time
};

namespace Cameras {

void Init();
std::uint16_t Create();
void Destroy(std::uint16_t camera);
void Shutdown();
void Update(std::uint16_t index, const sCameraUpdate* state, std::int32_t stamp, bool cut);
// The camera state of binding row `row` for rendering, offsets applied.
void GetMatrix(std::uint16_t row, sCameraUpdate* out);
// Camera-shake offsets in the camera's own axes (right, up, direction),
// used by the next GetMatrix only.
void SetOffsets(const cVector& position, const cVector& rotation);
// The render time of a pass (0 game, 1 real time) that reads use; null
// puts the TimeManager's interpolated clocks back.
using PassTimeSource = std::int32_t (*)(std::int32_t pass);
void SetPassTimeSource(PassTimeSource source);
// Null outside 0..15.
Camera* Get(std::uint16_t index);
CameraBinding* GetBinding(std::uint16_t row);

}  // namespace Cameras

}  // namespace RFW

#endif  // ZANVIL_RENDER_FRAMEWORK_RENDER_CAMERAS_H_

// The front end's plain 2D drawing: `FE::Manager2D` owns the two render
// objects through which front-end and debug 2D drawing reach the render
// layers "FE" and "FEDEBUG", starts and stops the shader core's console
// font, drives two fixed lists of 2D components (the first updated and
// drawn in pass 0, the second in pass 1 once every component of the first
// is ready), and asks the render framework for the 4:3 letterboxed surface
// whenever the display is narrower than 16:9.
//
// The component lists are the game's own: the first holds one component
// that does nothing and is always ready, the second is empty. Handles are
// -1 when the shader core could not make an object (no device, pool full);
// such objects are simply not released. Main thread only.
#ifndef ZANVIL_FRONTEND_PRESENTATION_MANAGER_2D_H_
#define ZANVIL_FRONTEND_PRESENTATION_MANAGER_2D_H_

#include <cstdint>

#include "framework/module/module.h"

namespace FE {

// One 2D component: start, stop, update(pass) answering ready, render(pass).
class Component2D {
 public:
  virtual ~Component2D() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool Update(int32_t pass) = 0;
  virtual void Render(int32_t pass) = 0;
};

class Manager2D : public Module {
 public:
  // Below this display aspect the letterboxed surface is asked for.
  static constexpr float kWidestLetterboxed = 16.0f / 9.0f;

  Manager2D();
  ~Manager2D() override;
  static Manager2D* sInstance;

  const char* GetName() const override { return "FE::Manager2D"; }
  ModuleResult Start() override;
  ModuleResult Stop() override;
  ModuleResult Update(const int32_t* time) override;
  ModuleResult RenderFrame(RFW::FrameData* frameData, const int32_t* time) override;

  int32_t FrontEndObject() const { return mFrontEnd; }
  // Letterboxed surfaces asked for since the start (the report reads it).
  uint64_t LetterboxRequests() const { return mLetterboxRequests; }
  bool started = false;

 private:
  int32_t mFrontEnd = -1;
  uint64_t mLetterboxRequests = 0;
};

// The debug 2D render object ("FEDEBUG"), -1 outside Start..Stop.
int32_t DebugRenderObject();

// A change of display mode as the game makes it (the index into the shader
// core's mode list): the device takes the mode, and the render framework's
// screen aspect follows the shader core's, which the 2D manager compares
// with 16:9 every frame. The shader core's answer (negative: refused, and
// the aspect is left as it was).
int ChangeDisplayMode(int index);

}  // namespace FE

#endif  // ZANVIL_FRONTEND_PRESENTATION_MANAGER_2D_H_

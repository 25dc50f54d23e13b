// The audio module, "AudioModule": the sound engine runs from its Start
// phase (the audio manager's start-up, which also registers the sound-bank
// handler and loads the sound package) to its Shutdown phase. Every frame it
// renders audio; every view of kind 0 moves the listener and the module's
// camera object with the view's camera. Start and Shutdown report done even
// when the engine would not start. A start hook, when one is installed,
// runs after every Start (the game loads its first bank there). Main thread
// only.
#ifndef ZANVIL_MEDIA_AUDIO_AUDIO_MODULE_H_
#define ZANVIL_MEDIA_AUDIO_AUDIO_MODULE_H_

#include <cstdint>

#include "framework/math/vector_maths.h"
#include "framework/module/module.h"

// What the listener follows of one view.
struct AudioViewCamera {
  int32_t viewKind = 0;  // nonzero views are ignored
  cVector position{};
  cVector facing{};
  cVector top{};
};

class AudioModule : public Module {
 public:
  AudioModule();
  ~AudioModule() override;
  static AudioModule* sInstance;

  const char* GetName() const override { return "AudioModule"; }
  ModuleResult Init(void* initData) override;
  ModuleResult Shutdown() override;
  ModuleResult Start() override;
  ModuleResult RenderFrame(RFW::FrameData* frameData, const int32_t* time) override;
  // The listener and the module's camera object follow the camera of each
  // view of kind 0 (`MoveListener`).
  ModuleResult RenderView(RFW::View* view, const int32_t* time) override;
  void MoveListener(const AudioViewCamera& camera);

  using StartHook = void (*)();
  // Null removes the hook.
  static void SetStartHook(StartHook hook);

  // Both 0 when built; nothing here registers them.
  uint32_t cameraObject = 0;
  uint32_t originObject = 0;
};

#endif  // ZANVIL_MEDIA_AUDIO_AUDIO_MODULE_H_

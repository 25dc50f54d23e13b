// The sound ambience manager: a module with two sound-engine game objects
// ("Emitter", owner "cSoundAmbiencManager") meant to cross-fade the ambient
// loops of overlapping ambience boxes submitted each frame. Nothing in the
// game submits boxes, so at run time it registers its two objects at Start,
// releases them at Stop and clears the frame's box count after each render;
// the level's own ambience events are posted by the layout code.
//
// Threading: main thread (the module phases). No input from data.
#ifndef ZANVIL_GAMEPLAY_AMBIENCE_SOUND_AMBIENCE_H_
#define ZANVIL_GAMEPLAY_AMBIENCE_SOUND_AMBIENCE_H_

#include <cstdint>

#include "framework/module/module.h"

class SoundAmbienceManager : public Module {
 public:
  static constexpr int kEmitters = 2;

  static SoundAmbienceManager& Get();

  const char* GetName() const override { return "SoundAmbienceManager"; }
  ModuleResult Init(void* initData) override;
  ModuleResult Start() override;
  ModuleResult Stop() override;
  ModuleResult Update(const int32_t* time) override;
  ModuleResult RenderView(RFW::View* view, const int32_t* time) override;

  // The sound object of an emitter while the module runs (0 otherwise).
  uint32_t EmitterObject(int i) const { return i >= 0 && i < kEmitters ? mEmitters[i].object : 0; }
  int32_t BoxCount() const { return mBoxCount; }
  uint32_t VolumeParameter() const { return mVolumeId; }

 private:
  struct Emitter {
    uint32_t event = 0;
    uint32_t object = 0;
    uint32_t key = 0;
    float volume = 0;
    float target = 0;
    uint32_t sequence = 0;
    bool active = false;
  };

  int32_t mBoxCount = 0;
  uint32_t mVolumeId = 0;
  uint32_t mSequence = 0;
  bool mUpdated = false;
  bool mSecondFlag = false;
  Emitter mEmitters[kEmitters];
};

// Registers the module's construction in its slot of the gameplay statics.
void RegisterSoundAmbienceStatics();

#endif  // ZANVIL_GAMEPLAY_AMBIENCE_SOUND_AMBIENCE_H_

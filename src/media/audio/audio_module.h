// The audio module, "AudioModule": the sound engine runs from its Start
// phase to its Shutdown phase. Start brings the engine up and then
// registers the sound-bank handler (when static construction installed it)
// for "AUDIO_WWISE_SOUNDBANK" resources; Shutdown unregisters the handler
// first and then takes the engine down. Both report done even when the
// engine would not start. Main thread only.
#ifndef ZANVIL_MEDIA_AUDIO_AUDIO_MODULE_H_
#define ZANVIL_MEDIA_AUDIO_AUDIO_MODULE_H_

#include "framework/module/module.h"

class AudioModule : public Module {
 public:
  AudioModule();
  ~AudioModule() override;
  static AudioModule* sInstance;

  const char* GetName() const override { return "AudioModule"; }
  ModuleResult Init(void* initData) override;
  ModuleResult Shutdown() override;
  ModuleResult Start() override;
};

#endif  // ZANVIL_MEDIA_AUDIO_AUDIO_MODULE_H_

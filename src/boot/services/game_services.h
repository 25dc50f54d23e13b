// The game services: the long-lived service objects of the game that every
// screen reaches through its class's instance pointer, created once after the
// game archives are open and destroyed before the module Stop phase, each in
// a fixed order. Also the open-services object, the start of the boot flow,
// the loads of the global and localised string tables, and the system audio
// notification module.
//
// Every service is allocated through the default allocator with the tag
// "GOF::GameServicesCreate::" + its name. A refused allocation skips that
// service and every step that needs it (its seeding, its fields, its Start
// handler), with a report on the alert channel; its pointer keeps the value
// it had. Main thread only.
#ifndef ZANVIL_BOOT_SERVICES_GAME_SERVICES_H_
#define ZANVIL_BOOT_SERVICES_GAME_SERVICES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/module/module.h"

// Adds the nine game archives (when the file system is up); earlier archives
// win for members of the same name. Answers how many were found.
int OpenGameArchives();
void CloseGameArchives();

void GameServicesCreate();
void GameServicesDestroy();

namespace GameServices {
class Open {
 public:
  // A one-byte object; makes sure the TimeManager exists. Null when the
  // allocation is refused.
  static Open* Create();
  static void Destroy(Open* open);
};
}  // namespace GameServices

// Loads "Shaders.str" on the high-quality render path, then triggers the
// presentation command "TriggerBootupFlow". Returns true.
bool StartBootFlow();

// The global table "Game.str" streams into the first slot of "QRMGlobal";
// the localised one, "Game/Localised/<code>.str", into the first slot of its
// variant 1. The function is called from the slot listener once the stream
// is in; the result is the listener's answer.
using StringTableLoadedFn = int (*)(void* context);
// Each kind keeps one pending pair: a second request before the first
// completes replaces the first one's function and context. Return true.
// `failed` (with the same context) hears instead when "Game.str" will not
// arrive: its stream was refused or there is no slot for it.
bool LoadGlobalStringTable(StringTableLoadedFn function, void* context, StringTableLoadedFn failed = nullptr);
bool LoadLocalisedStringTable(const char* languageCode, StringTableLoadedFn function, void* context);

class SystemAudioNotification : public Module {
 public:
  SystemAudioNotification();
  ~SystemAudioNotification() override;
  static SystemAudioNotification* sInstance;

  const char* GetName() const override { return "SystemAudioNotification"; }
  ModuleResult Start() override;
  ModuleResult Stop() override;
  ModuleResult Update(const int32_t* time) override;
  // While a video player exists music stays enabled whatever is asked.
  void SetMusicEnabled(bool enable);
  bool MusicEnabled() const { return mMusicEnabled; }

 private:
  bool mMusicEnabled = false;
};

// Tests: refuse the next allocations whose tag equals `tag` (null: none),
// and the order in which services were created and destroyed.
void SetRefusedServiceTag(const char* tag);
const std::vector<std::string>& GetServiceTrace();
void ClearServiceTrace();

#endif  // ZANVIL_BOOT_SERVICES_GAME_SERVICES_H_

#include "media/audio/audio_module.h"

#include "media/audio/audio_bank_table.h"
#include "media/audio/audio_manager.h"

AudioModule* AudioModule::sInstance = nullptr;

AudioModule::AudioModule() { sInstance = this; }

AudioModule::~AudioModule() {
  if (sInstance == this) sInstance = nullptr;
}

ModuleResult AudioModule::Init(void*) { return ModuleResult::Done; }

ModuleResult AudioModule::Start() {
  // Banks are handed over only once there is an engine to load them into.
  if (AudioManager::Init()) {
    if (AudioBankTable* banks = AudioBankTable::Get()) {
      SAS::RegisterTypeHandler(AudioBankTable::kResourceType, banks);
    }
  }
  return ModuleResult::Done;
}

ModuleResult AudioModule::Shutdown() {
  if (AudioBankTable* banks = AudioBankTable::Get()) SAS::UnregisterTypeHandler(banks);
  AudioManager::Term();
  return ModuleResult::Done;
}

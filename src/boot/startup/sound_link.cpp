/*
 * Ties the game's sound engine to the start-up through three hooks that InstallSoundLink() sets
 * and RemoveSoundLink() takes away. The audio module's start hook loads the first sound bank, a
 * post observer logs the events raised, and a link object passes the paint manager's sound
 * requests on to the audio manager and the sound kit. The bank's result and the link's counters
 * stay in file-wide objects, from which PrintSoundSummary() later builds its lines.
 */
#include "boot/startup/sound_link.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "boot/game/music_link.h"
#include "gameplay/audio_events/game_audio_events.h"
#include "media/audio/audio_manager.h"
#include "media/audio/audio_module.h"
#include "objects/level_resources/level_resources.h"
#include "paint/manager/paint_sound.h"
#include "platform/soundkit/sound_kit.h"
#include "services/core/print.h"

namespace {

namespace sk = platform::soundkit;

constexpr const char* kFirstBank = "Init.bnk";

// tried tells an engine that never ran from a bank that failed. bankResult begins as a failure, so
// a load that was not attempted is never reported as loaded.
struct SoundReport {
  bool tried = false;
  sk::Result bankResult = sk::kFail;
  sk::BankId bankId = 0;
};

SoundReport g_report;

// The paint manager's sound object, named and counted by the audio manager.
class PaintSound final : public PaintManager::PaintSoundLink {
 public:
  uint32_t RegisterGameObject(const void* owner, const char* objectName, const char* ownerName) override {
    return AudioManager::RegisterGameObject(owner, objectName, ownerName);
  }
  void UnregisterGameObject(uint32_t id) override {
    // The engine is only called while it runs, but the audio manager's own record is updated
    // either way.
    if (AudioManager::IsRunning()) sk::UnregisterGameObj(id);
    AudioManager::ForgetRegisteredObject();
  }
  // The tools' events and parameters, while the engine runs.
  void PostEvent(const char* eventName, uint32_t object) override {
    if (!AudioManager::IsRunning()) return;
    // A result of 0 is not counted, so the counter holds only posts the audio manager gave a
    // non-zero answer.
    if (AudioManager::PostEvent(AudioManager::HashName(eventName), object) != 0) ++paintEvents;
  }
  void SetRtpc(uint32_t id, float value, uint32_t object) override {
    // Object 0 means no particular object and is passed on as the sound kit's invalid object id.
    if (AudioManager::IsRunning()) sk::SetRTPCValue(id, value, object != 0 ? object : sk::kInvalidGameObject);
  }
  // A tool's dynamic-music instrument: a note in time with the level's music.
  void PlayInstrument(const char* name) override { PlayDynamicInstrument(name); }
  bool SoundBankReady(const char* eventName) override {
    LevelResources& r = LevelResources::Get();
    const uint32_t id = AudioManager::HashName(eventName);
    // True when no bank is found for the event, as there is nothing to wait for, or when its bank
    // is prepared. False means a bank exists but is not ready.
    return r.FindSoundBank(eventName, id) == nullptr || r.PrepareSoundBankByName(eventName, id);
  }
  void SetObjectPosition(uint32_t object, const float p[3]) override {
    // Only the position varies; the direction is fixed along +Z.
    AudioManager::SetGameObjectPosition(cVector{p[0], p[1], p[2], 0.0f}, cVector{0.0f, 0.0f, 1.0f, 0.0f}, object);
    ++positions;
  }
  uint32_t positions = 0;  // updates of the acetates' loop positions
  uint32_t paintEvents = 0;
};

// A global because the paint manager is given its address, which must stay valid until
// RemoveSoundLink().
PaintSound g_paintSound;

void LoadFirstBank() {
  // Clears the result of an earlier engine start. If the engine is not running, tried then stays
  // false.
  g_report = SoundReport();
  if (!AudioManager::IsRunning()) return;
  g_report.tried = true;
  g_report.bankResult = sk::LoadBank(kFirstBank, &g_report.bankId);
  // A package that did not open is the cause to name: the bank lives in it.
  const int package = AudioManager::PackageResult();
  // Does not return: with a missing package the bank usually fails too, and both messages are
  // printed.
  if (package != sk::kSuccess) {
    Plim::PrintChannel(Plim::kPrintChAlert,
                       "zanvil: the sound package SOUND/Zanvil.pck is missing or damaged (engine result %d): "
                       "the game plays without its sounds\n",
                       package);
  }
  if (g_report.bankResult != sk::kSuccess) {
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the sound bank %s did not load (engine result %d)\n",
                       kFirstBank, static_cast<int>(g_report.bankResult));
  }
}

// With the verbose log, says where in the sound each event the game raises
// begins, or that it makes no sound (a stop, a volume change): a listener,
// or a test reading the sink, finds each one.
void SayPosted(uint32_t eventId, sk::PlayingId, bool sounding) {
  // The name is sought in the sound kit first, then in the audio manager's event table. Failing
  // both, the id is printed, so 0x1A2B becomes "0x00001A2B".
  std::string name = sk::EventName(eventId);
  const int row = name.empty() ? AudioManager::FindSoundEventIndex(eventId) : -1;
  if (row >= 0) name = AudioManager::SoundEventTable()[row].name;
  if (name.empty()) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%08X", eventId);
    name = id;
  }
  if (sounding) {
    // Frames divided by frames per second give seconds: at a rate of 48000, 72000 frames print as
    // 1.500. The cast comes before the division so that the fraction is kept.
    Plim::PrintChannel(Plim::kPrintChDebug, "zanvil: sound: %s heard from %.3f s of the sound\n", name.c_str(),
                       static_cast<double>(sk::FramesRendered()) / sk::kSinkRate);
  } else {
    Plim::PrintChannel(Plim::kPrintChDebug, "zanvil: sound: %s makes no sound\n", name.c_str());
  }
}

}  // namespace

void InstallSoundLink() {
  // Must be set before the audio module starts, or the first bank is not loaded by it.
  AudioModule::SetStartHook(&LoadFirstBank);
  sk::SetPostObserver(&SayPosted);
  PaintManager::SetPaintSoundLink(&g_paintSound);
}

void RemoveSoundLink() {
  AudioModule::SetStartHook(nullptr);
  sk::SetPostObserver(nullptr);
  // Clears the link only if it is still this one, so a link set by other code stays in place.
  if (PaintManager::GetPaintSoundLink() == &g_paintSound) PaintManager::SetPaintSoundLink(nullptr);
}

void PrintSoundSummary() {
  // The engine may have stopped by now; tried still shows that it ran, so the bank's result is
  // printed all the same.
  if (!AudioManager::IsRunning() && !g_report.tried) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: sound engine did not start\n");
    return;
  }
  const int package = AudioManager::PackageResult();
  char packageText[96];
  if (package == sk::kSuccess) {
    std::snprintf(packageText, sizeof packageText, "sound package Zanvil.pck loaded");
  } else {
    std::snprintf(packageText, sizeof packageText, "sound package Zanvil.pck not loaded (result %d)",
                  package);
  }
  if (g_report.bankResult == sk::kSuccess) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: %s; bank %s loaded (id %08X)\n", packageText,
                       kFirstBank, static_cast<unsigned>(g_report.bankId));
  } else {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: %s; bank %s not loaded (result %d)\n",
                       packageText, kFirstBank, static_cast<int>(g_report.bankResult));
  }
  if (g_paintSound.positions > 0) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: acetates: their loops were placed %u times where their sheets lay\n",
                       static_cast<unsigned>(g_paintSound.positions));
  }
  const int32_t named = GameAudioEvents::NamedPostCount();
  if (named > 0) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: %d sound%s played by name reached the sound engine: %s\n", named,
                       named == 1 ? "" : "s", GameAudioEvents::NamedPostNames().c_str());
  }
}

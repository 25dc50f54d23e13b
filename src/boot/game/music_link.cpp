#include "boot/game/music_link.h"

#include "media/audio/audio_manager.h"
#include "objects/dynamic_music/dynamic_music.h"
#include "services/core/print.h"

namespace {

class BeatListener final : public MusicSyncListener {
 public:
  void OnMusicBeat(uint32_t bar, uint32_t beat) override {
    ++beats;
    cDobDynamicMusicSystem::MusicSync(static_cast<int32_t>(bar), static_cast<int32_t>(beat));
  }
  int64_t beats = 0;
  bool installed = false;
};

BeatListener g_listener;

}  // namespace

void InstallMusicLink() {
  if (g_listener.installed) return;
  g_listener.installed = true;
  g_listener.beats = 0;
  AudioManager::AddMusicSyncListener(&g_listener);
}

void RemoveMusicLink() {
  if (!g_listener.installed) return;
  AudioManager::RemoveMusicSyncListener(&g_listener);
  g_listener.installed = false;
}

int64_t MusicLinkBeats() { return g_listener.beats; }

void PrintMusicSummary() {
  const cDobDynamicMusicSystem::Counts& c = cDobDynamicMusicSystem::GetCounts();
  Plim::PrintChannel(Plim::kPrintChStd,
                     "zanvil: summary: dynamic music: %lld beat%s of the music followed; %llu note%s started, "
                     "%llu note sound%s reached the sound engine\n",
                     static_cast<long long>(g_listener.beats), g_listener.beats == 1 ? "" : "s",
                     static_cast<unsigned long long>(c.notesStarted), c.notesStarted == 1 ? "" : "s",
                     static_cast<unsigned long long>(c.soundsPosted), c.soundsPosted == 1 ? "" : "s");
}

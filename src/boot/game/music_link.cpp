/*
 * Passes each beat of the playing music to the dynamic music system and prints where in the sound
 * output the resulting notes begin. One listener object holds the beat count and the installed
 * flag. The beat callback and the direct instrument start both read the soundsPosted total before
 * they act, then hand it to a helper that compares it with the total afterwards and stays silent
 * when nothing was posted.
 */
#include "boot/game/music_link.h"

#include <cstdio>

#include "media/audio/audio_manager.h"
#include "objects/dynamic_music/dynamic_music.h"
#include "platform/soundkit/sound_kit.h"
#include "services/core/print.h"

namespace {

// Says which note the sound engine took and where in the sound sink it
// begins, so a listener (or a test reading the sink) can find it.
void SayNotesHeard(uint64_t before, const char* what) {
  const cDobDynamicMusicSystem::Counts& c = cDobDynamicMusicSystem::GetCounts();
  if (c.soundsPosted == before) return;
  const double at = static_cast<double>(platform::soundkit::FramesRendered()) / platform::soundkit::kSinkRate;
  // soundsPosted is a running total: 5 before and 7 now means this step posted 2 notes, and the
  // last of them is named.
  const uint64_t n = c.soundsPosted - before;
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: dynamic music: %s%s%s, heard from %.3f s of the sound\n",
                     what, n == 1 ? ": note " : " notes, the last ",
                     cDobDynamicMusicSystem::NoteName(c.lastNoteName - 1), at);
}

class BeatListener final : public MusicSyncListener {
 public:
  void OnMusicBeat(uint32_t bar, uint32_t beat) override {
    ++beats;
    const uint64_t before = cDobDynamicMusicSystem::GetCounts().soundsPosted;
    cDobDynamicMusicSystem::MusicSync(static_cast<int32_t>(bar), static_cast<int32_t>(beat));
    char what[64];
    std::snprintf(what, sizeof what, "bar %u beat %u sounded again", bar, beat);
    SayNotesHeard(before, what);
  }
  int64_t beats = 0;
  bool installed = false;
};

BeatListener g_listener;

}  // namespace

void InstallMusicLink() {
  if (g_listener.installed) return;
  g_listener.installed = true;
  // The count restarts here and not at removal, so the summary can still print it after the
  // listener has gone.
  g_listener.beats = 0;
  AudioManager::AddMusicSyncListener(&g_listener);
}

void RemoveMusicLink() {
  if (!g_listener.installed) return;
  AudioManager::RemoveMusicSyncListener(&g_listener);
  g_listener.installed = false;
}

int64_t MusicLinkBeats() { return g_listener.beats; }

void PlayDynamicInstrument(const char* name) {
  const uint64_t before = cDobDynamicMusicSystem::GetCounts().soundsPosted;
  DynamicMusic::PlayInstrument(name);
  char what[96];
  // The precision of 40 cuts a long name so that the suffix still fits the buffer.
  std::snprintf(what, sizeof what, "%.40s started", name);
  SayNotesHeard(before, what);
}

void PrintMusicSummary() {
  const cDobDynamicMusicSystem::Counts& c = cDobDynamicMusicSystem::GetCounts();
  Plim::PrintChannel(
      Plim::kPrintChStd,
      "zanvil: summary: dynamic music: %lld beat%s of the music followed; %llu note%s started, "
      "%llu note sound%s reached the sound engine\n",
      static_cast<long long>(g_listener.beats), g_listener.beats == 1 ? "" : "s",
      static_cast<unsigned long long>(c.notesStarted), c.notesStarted == 1 ? "" : "s",
      static_cast<unsigned long long>(c.soundsPosted), c.soundsPosted == 1 ? "" : "s");
}

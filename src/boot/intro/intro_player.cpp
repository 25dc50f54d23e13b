/*
 * Runs the intro movie from a presentation video task down to the movie module. The video task
 * calls IntroPlayback, which drives the IntroMovieTask; that task asks ModuleIntroPlayer for the
 * movie, and the player passes the request to the module and hears of its end through Finished. A
 * single g_intro owns this chain and exists only while an intro runs, while g_report outlives it
 * as the copy callers read. EndTask closes a started intro, whether it played out or was stopped.
 */
#include "boot/intro/intro_player.h"

#include <memory>
#include <optional>

#include "framework/memory/memory_handler.h"
#include "frontend/tasks/task_handler.h"
#include "gameplay/intro/intro_movie_task.h"
#include "gameplay/objects/level_objects.h"
#include "media/audio/audio_manager.h"
#include "media/movie/player/movie_player_kvt.h"
#include "services/core/print.h"

namespace {

class ModuleIntroPlayer final : public IntroMoviePlayer {
 public:
  ~ModuleIntroPlayer() override { Stop(); }

  void Play(const IntroMovieRequest& request) override {
    Stop();
    report.path = request.moviePath;
    MoviePlayerKVT* module = MoviePlayerKVT::sInstance;
    if (module == nullptr) {
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: no movie module to play the intro movie\n");
      return;
    }
    MoviePlayerKVT::PlayParams params;
    params.allocator = MemoryHandler::GetDefaultAllocator();
    params.moviePath = request.moviePath;
    params.secondPath = request.audioPath;
    params.renderLayerName = request.effectGroup != nullptr ? request.effectGroup : "FE";
    params.renderLayerSlot = request.layer;
    params.inGameWorld = request.flags[0] ? 1 : 0;
    params.useLanguage = request.flags[1] ? 1 : 0;
    module->Play(params, {&Finished, this});
    report.found = module->Player() != nullptr;
    // The game's video player object lives while the video plays (music
    // stays unmuted meanwhile).
    if (report.found) video_.emplace();
    playing_ = true;
    elapsed_ = 0;
  }

  void Stop() override {
    // Also reached from Play and the destructor, so it must bear repeats: without a playback it
    // only drops the video object.
    video_.reset();
    if (!playing_) return;
    playing_ = false;
    if (MoviePlayerKVT* module = MoviePlayerKVT::sInstance) module->StopMovie();
  }

  void ReleaseMovieFrames() override { MoviePlayerKVT::ReleaseMovieFrames(); }
  bool IsPlaying() const override { return playing_; }
  int32_t CurrentFrame() const override {
    const MoviePlayerKVT* module = MoviePlayerKVT::sInstance;
    return module != nullptr ? module->CurrentFrame() : 0;
  }

  // Watches the playback the module advances itself.
  void Advance(float seconds) {
    if (!playing_) return;
    elapsed_ += seconds;
    if (MoviePlayerKVT* module = MoviePlayerKVT::sInstance) {
      if (qn::movie::MoviePlayer2* player = module->Player()) {
        report.frames = player->TotalFrames();
        report.decoded = player->FramesShown();
        report.damaged = player->EndedEarly();
      }
    }
  }

  IntroRunReport report;

 private:
  // Called by the module with the player that was passed to Play. The report's seconds are written
  // only here, as the sum of the frame times Advance was given.
  static void Finished(void* self) {
    auto* p = static_cast<ModuleIntroPlayer*>(self);
    p->report.seconds = p->elapsed_;
    p->playing_ = false;
    p->video_.reset();
  }

  bool playing_ = false;
  std::optional<DobVideoPlayer> video_;
  float elapsed_ = 0;
};

void EndTask();

// The intro's playback as the presentation layer's video task runs it.
class IntroPlayback final : public Presentation::VideoPlayback {
 public:
  bool StartVideo() override;
  bool UpdateVideo() override;
  void StopVideo() override { EndTask(); }
};

// Members are destroyed in reverse order, so the task goes before the player it points at.
struct Intro {
  ModuleIntroPlayer player;
  std::unique_ptr<IntroMovieTask> task;
  IntroPlayback playback;
  Presentation::VideoTask* video = nullptr;
};

std::unique_ptr<Intro> g_intro;
IntroRunReport g_report;

// Handed to the task as a plain function, so it finds the player through g_intro, which must exist
// whenever the task fires an event.
void PostGlobalEvent(uint32_t eventId) {
  AudioManager::PostGlobalEvent(eventId);
  ++g_intro->player.report.eventsFired;
}

bool IntroPlayback::StartVideo() {
  g_intro->task->Start();
  g_intro->task->BuildPaths();
  // A snapshot for callers; later changes to the player's report reach g_report only in EndTask.
  g_report = g_intro->player.report;
  return true;
}

bool IntroPlayback::UpdateVideo() { return g_intro->task->Update(); }

void EndTask() {
  if (!g_intro) return;
  Intro& intro = *g_intro;
  // Stopped while g_intro still stands, so an event fired during Stop is still counted in the
  // report copied below.
  intro.task->Stop();
  intro.task.reset();
  intro.player.report.finished = true;
  g_report = intro.player.report;
  const IntroRunReport& r = g_report;
  if (r.found && r.damaged) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: intro movie %s is damaged: %d frames shown up to the damage in %.2f s, %d sound "
                       "events\n",
                       r.path.c_str(), r.decoded, r.seconds, r.eventsFired);
  } else if (r.found) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: intro movie %s: %d of %d frames shown in %.2f s, %d sound events\n",
                       r.path.c_str(), r.decoded, r.frames, r.seconds, r.eventsFired);
  }
  // This can destroy the very IntroPlayback whose StopVideo is running, so nothing may use its
  // members afterwards.
  g_intro.reset();
}

}  // namespace

void StartIntroMovie() {
  if (g_intro) return;
  g_report = IntroRunReport();
  g_intro = std::make_unique<Intro>();
  g_intro->task = std::make_unique<IntroMovieTask>(&g_intro->player, &PostGlobalEvent);
  // The task's completion tells us it has gone, however it went.
  g_intro->video = Presentation::TaskHandler::Create<Presentation::VideoTask>(
      "Presentation:TaskHandler::Task", &g_intro->playback);
  if (g_intro->video == nullptr) {
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: no presentation task for the intro movie\n");
    g_intro.reset();
    return;
  }
  // g_intro may already be gone when the task completes. Clearing the pointer keeps StopIntroMovie
  // from touching a finished task.
  g_intro->video->completion = {[](void*) {
                                  if (g_intro) g_intro->video = nullptr;
                                },
                                nullptr};
}

void AdvanceIntroMovie(float seconds) {
  if (g_intro) g_intro->player.Advance(seconds);
}

void StopIntroMovie() {
  if (!g_intro) return;
  // At shut-down the handler may be gone before its next update: the task
  // lets go of the playback, which ends here.
  if (g_intro->video != nullptr) {
    g_intro->video->Detach();
    // Emptied because the callback works on the global g_intro: run late, it would clear the video
    // pointer of a newer intro.
    g_intro->video->completion = {};
    g_intro->video->finished = true;
  }
  EndTask();
}

bool IntroMoviePlaying() { return g_intro != nullptr; }

bool IntroMoviePicturesOver() {
  if (!g_intro) return true;
  const IntroRunReport& r = g_intro->player.report;
  // Until Advance has read the counts both are 0, and 0 >= 0 would pass as over, hence the test
  // for frames > 0. Of 300 frames, 299 shown is not over and 300 is.
  return !g_intro->player.IsPlaying() || r.damaged || (r.frames > 0 && r.decoded >= r.frames);
}

const IntroRunReport& GetIntroRunReport() { return g_report; }

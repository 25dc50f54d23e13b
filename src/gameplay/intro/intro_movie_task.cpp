/*
 * Plays the intro movie and posts the sound events that its data object schedules by frame. Start
 * brings in the video memory container, BuildPaths re-arms the events, fills the request and hands
 * it to the player, and Update is then polled until it returns true. Stop halts the player and
 * brings in the non-video container. The flag that marks an event as fired lives in the loaded
 * data object, not in the task, so it has to be cleared before each showing.
 */
#include "gameplay/intro/intro_movie_task.h"

#include <cstdio>

#include "datamodel/schema_content/content_records.h"
#include "framework/input/controller/controller_update.h"
#include "framework/locale/locale.h"
#include "framework/memory/memory_map.h"
#include "framework/text/name_hash.h"
#include "framework/time/time_manager.h"

namespace {

constexpr const char* kMovieName = "Zanvil";
constexpr int kPads = 4;

// One set field is enough, whichever platform it names, so an event marked for X360 alone passes
// on every platform. An entry with all four at zero is held back.
bool HasPlatform(const datamodel::PlatformFilterFlags& p) {
  return p.mPS3 != 0 || p.PC != 0 || p.Wii != 0 || p.X360 != 0;
}

const datamodel::DataObject* FindVideoObject() {
  static const uint32_t kType = HashNameNoCase("DobVideo");
  return datamodel::FindDataObjectByHash(HashNameNoCase(kMovieName), kType);
}

}  // namespace

IntroMovieTask* IntroMovieTask::sInstance = nullptr;

IntroMovieTask::IntroMovieTask(IntroMoviePlayer* player, GlobalEventFn postGlobalEvent,
                               std::function<void()> completion)
    : mPlayer(player), mPostGlobalEvent(postGlobalEvent), mCompletion(std::move(completion)) {
  mRequest.layer = kInterfaceLayer;
  sInstance = this;
}

IntroMovieTask::~IntroMovieTask() {
  // If a newer task has taken over sInstance, destroying the older one must leave that pointer
  // alone.
  if (sInstance == this) sInstance = nullptr;
  if (mCompletion) mCompletion();
}

bool IntroMovieTask::Start() {
  MemoryMap::SwitchInContainer("ContainerVideo");
  mPartition = MemoryMap::FindPartitionOrReport("PartitionVideo");
  return true;
}

int IntroMovieTask::FindVideoData() {
  mTriggered = 0;
  mVideo = FindVideoObject();
  if (mVideo == nullptr) return 0;
  auto* video = reinterpret_cast<datamodel::DobVideo*>(mVideo->mpData);
  datamodel::DobVideoAudioEvent* events = video->AudioEvents.In(mVideo->resource->mpObjectsClone);
  // Clearing the flags in the data lets a second BuildPaths call replay every event.
  for (uint32_t i = 0; events != nullptr && i < video->AudioEvents.count; ++i) events[i].TriggeredFlag = 0;
  return 1;
}

void IntroMovieTask::BuildPaths() {
  FindVideoData();
  char file[64];
  std::snprintf(file, sizeof(file), "%s.vp6", kMovieName);
  const char* folder = "Neutral";
  if (mLanguageSpecific && Locale::sInstance != nullptr) folder = Locale::sInstance->GetLanguageCode2();
  std::snprintf(mRequest.moviePath, sizeof(mRequest.moviePath), "%s/%s/%s", "Movies", folder, file);
  std::snprintf(mRequest.audioPath, sizeof(mRequest.audioPath), "%s/%s/%s/%s%s", "Movies", "Audio", folder,
                kMovieName, ".wav");
  mRequest.flags[0] = false;
  mRequest.flags[1] = false;
  mRequest.effectGroup = "FE";
  mRequest.layer = kInterfaceLayer;
  if (mPlayer != nullptr) mPlayer->Play(mRequest);
  mStartClock = TimeManager::RunClock();
}

bool IntroMovieTask::Update() {
  if (mPlayer == nullptr || !mPlayer->IsPlaying()) {
    // Dropping the request leaves Request() with empty paths once the movie is over.
    mRequest = IntroMovieRequest{};
    return true;
  }
  const int32_t frame = mPlayer->CurrentFrame();
  // The video data may have gone with its resource since the movie started.
  if (mVideo != nullptr && FindVideoObject() != mVideo) mVideo = nullptr;
  if (mVideo != nullptr) {
    auto* video = reinterpret_cast<datamodel::DobVideo*>(mVideo->mpData);
    datamodel::DobVideoAudioEvent* events = video->AudioEvents.In(mVideo->resource->mpObjectsClone);
    for (uint32_t i = 0; events != nullptr && i < video->AudioEvents.count; ++i) {
      datamodel::DobVideoAudioEvent& e = events[i];
      // An event is due at or after its frame, not just on it: if the movie jumps from frame 11 to
      // 80, one set for 50 still fires.
      if (e.TriggeredFlag != 0 || !HasPlatform(e.Platforms) || e.FrameIndex > frame) continue;
      if (mPostGlobalEvent != nullptr) mPostGlobalEvent(e.Event.hash);
      // The event counts as fired even when no post function is installed.
      e.TriggeredFlag = 1;
      ++mTriggered;
    }
  }
  if (frame > kSkipAfterFrame) {
    for (int32_t pad = 0; pad < kPads; ++pad) {
      // The mask 0x500 is 0x400 plus 0x100, and either bit on one of the four pads is enough.
      if ((GetNavigationPadState(pad).buttons & kSkipButtons) != 0) {
        // This update still answers false; the next one finds the player idle and reports done.
        mPlayer->Stop();
        break;
      }
    }
  }
  return false;
}

void IntroMovieTask::Stop() {
  if (mPlayer != nullptr) {
    mPlayer->Stop();
    // The frames go back while the video container is still switched in, before the swap below.
    mPlayer->ReleaseMovieFrames();
  }
  MemoryMap::SwitchInContainer("ContainerNonVideo");
}

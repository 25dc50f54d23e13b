// The intro movie: a presentation task that swaps the memory layout to the
// video container, plays "Zanvil" with its sound track, fires the sound
// events that the "Zanvil" `DobVideo` data object schedules by frame, lets
// the player skip once the movie is past frame 220, and swaps the memory
// layout back when it stops.
//
// The movie player and the global sound events are reached through
// `IntroMoviePlayer` and a `GlobalEventFn` that the program installs; the
// front end wraps the task in a presentation task (Start, Update each frame
// until it answers done, Stop, then destruction).
//
// Threading: main thread only. Without the `DobVideo` object no event fires
// and the movie still plays; a missing "PartitionVideo" is reported with
// "Couldn't find partition %s" and the task goes on. Events come from data:
// only those with a platform set, and each at most once.
#ifndef ZANVIL_GAMEPLAY_INTRO_INTRO_MOVIE_TASK_H_
#define ZANVIL_GAMEPLAY_INTRO_INTRO_MOVIE_TASK_H_

#include <cstdint>
#include <functional>

#include "datamodel/core/data_types.h"

class MemoryPartition;

// What the task hands the movie player.
struct IntroMovieRequest {
  char moviePath[256] = {};
  char audioPath[256] = {};
  bool flags[2] = {};
  const char* effectGroup = nullptr;
  int32_t layer = 0;
};

class IntroMoviePlayer {
 public:
  virtual ~IntroMoviePlayer() = default;
  // Starts the request with an empty completion.
  virtual void Play(const IntroMovieRequest& request) = 0;
  virtual void Stop() = 0;
  virtual void ReleaseMovieFrames() = 0;
  virtual bool IsPlaying() const = 0;
  // The frame on show; 0 until the player has a decoder.
  virtual int32_t CurrentFrame() const = 0;
};

// Posts a sound event on the audio manager's global object (ignored while
// audio is off or for the empty name's id).
using GlobalEventFn = void (*)(uint32_t eventId);

class IntroMovieTask {
 public:
  static constexpr int32_t kSkipAfterFrame = 220;
  static constexpr uint32_t kSkipButtons = 0x500;
  static constexpr int32_t kInterfaceLayer = 3;

  // `completion` runs when the task is destroyed.
  IntroMovieTask(IntroMoviePlayer* player, GlobalEventFn postGlobalEvent,
                 std::function<void()> completion = {});
  ~IntroMovieTask();
  IntroMovieTask(const IntroMovieTask&) = delete;
  IntroMovieTask& operator=(const IntroMovieTask&) = delete;

  // The task that lives now, or null.
  static IntroMovieTask* sInstance;

  // Switches to "ContainerVideo" and keeps "PartitionVideo"; answers done.
  bool Start();
  // Fires the events that are due and watches for a skip; true (done) once
  // the player has stopped.
  bool Update();
  // Stops the player, releases its frames and switches to "ContainerNonVideo".
  void Stop();

  // Takes the "Zanvil" `DobVideo` object with its events untriggered; 0 when
  // there is none.
  int FindVideoData();
  // Builds the two paths ("Movies/<folder>/Zanvil.vp6" and
  // "Movies/Audio/<folder>/Zanvil.wav", the folder the language code when
  // language specific, else "Neutral") and starts the movie.
  void BuildPaths();

  void SetLanguageSpecific(bool on) { mLanguageSpecific = on; }
  const IntroMovieRequest& Request() const { return mRequest; }
  MemoryPartition* Partition() const { return mPartition; }
  uint32_t TriggeredCount() const { return mTriggered; }
  int32_t StartClock() const { return mStartClock; }

 private:
  IntroMoviePlayer* mPlayer;
  GlobalEventFn mPostGlobalEvent;
  std::function<void()> mCompletion;
  bool mLanguageSpecific = false;
  IntroMovieRequest mRequest;
  MemoryPartition* mPartition = nullptr;
  int32_t mStartClock = 0;
  uint32_t mTriggered = 0;
  const datamodel::DataObject* mVideo = nullptr;
};

#endif  // ZANVIL_GAMEPLAY_INTRO_INTRO_MOVIE_TASK_H_

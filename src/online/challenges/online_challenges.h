// The community challenges as the game knows them: the list the service
// last announced (through the challenges component's notification; the game
// never asks), the challenge screen that steps through it, the challenges
// flow (introduction, sign-in, the list), which hands over to the gallery
// flow to view a challenge's entries or to choose one of the player's
// published creations to submit (the gallery flow submits it through the
// content store client, ZanvilLocker::SetChallenge).
//
// Each challenge keeps at most six entry ids. The current index is kept
// within the list whenever the list changes or the screen refreshes.
// A submission is told as sent only when the store started and then
// confirmed it; any failure is told as one. Main thread only.
#ifndef ZANVIL_ONLINE_CHALLENGES_ONLINE_CHALLENGES_H_
#define ZANVIL_ONLINE_CHALLENGES_ONLINE_CHALLENGES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/screens/fe_screen.h"
#include "online/login/online_login.h"
#include "online/module/online_delegate.h"

namespace Vexil {
namespace ZanvilChallenges {
class ZanvilChallengesGetResponse;
}
}  // namespace Vexil

struct ChallengeEntry {
  std::string title;
  std::string description;
  int32_t id = 0;
  int32_t entries[6] = {};
  int32_t entryCount = 0;
};

class OnlineChallenges {
 public:
  static constexpr int32_t kMaxEntries = 6;

  // Registers the challenges component with the online core's hub and
  // listens to it; false without a core (call again later).
  static bool Attach();
  static void Detach();
  static void OnUpdatedChallenges(void* context, const Vexil::ZanvilChallenges::ZanvilChallengesGetResponse& response);
  static const std::vector<ChallengeEntry>& List();
  static const ChallengeEntry* Find(int32_t id);
  // The challenge the screen shows, kept within the list (0 when empty).
  static int32_t& CurrentIndex();
  static int32_t ClampedIndex();
  static void ClearForTesting();
};

class FeChallengeScreen : public FeScreen {
 public:
  static FeChallengeScreen* Create(FeDelegate back, FeDelegate view, FeDelegate submit);
  void Step(int32_t delta);
  void Refresh();
  void Back() { kind_ = 0; back_(); }
  void View();
  void Submit();
  int32_t Kind() const { return kind_; }

 private:
  explicit FeChallengeScreen(MovieSlot* slot);
  FeDelegate back_, view_, submit_;
  int32_t kind_ = 0;
};

// The chosen challenge (of View and Submit).
int32_t& ChosenChallengeIndex();

class FeChallengesFlow {
 public:
  // The owner's gallery flow for View (kind 3: the challenge's entries) and
  // Submit (kind 4: the player's published creations), started with the
  // chosen challenge's id. Its end comes back through Return (a submission
  // included); an entry the player chose to play through Play.
  using OpenGallery = void (*)(void* context, int32_t kind, int32_t challengeId);

  FeChallengesFlow() = default;
  ~FeChallengesFlow();
  FeChallengesFlow(const FeChallengesFlow&) = delete;
  FeChallengesFlow& operator=(const FeChallengesFlow&) = delete;

  void Start(FeDelegate end, OpenGallery open, void* openContext);
  // The gallery flow ended: the list again while the service is ready,
  // else the flow ends.
  void Return();
  // View's player chose an entry to play: the flow ends and the owner
  // plays it.
  void Play();
  bool Running() const { return running_; }
  FeScreen* Shown() const { return slot_.screen; }
  // The challenge the player last chose on the screen (0 none).
  int32_t ChosenChallenge() const { return chosenChallenge_; }
  const std::string& LastMessage() const { return lastMessage_; }

 private:
  static void OnIntroAccept(void* self);
  static void OnIntroBack(void* self);
  static void OnLoggedIn(void* self);
  static void OnBack(void* self);
  static void OnView(void* self);
  static void OnSubmit(void* self);
  static void OnDisconnected(void* self);
  static void OnEndDialog(void* self, int32_t answer);
  static void OnResultDialog(void* self, int32_t answer);
  void ShowList();
  void HandOver(int32_t kind);
  bool CheckDisconnected();
  void Tell(const char* text, bool thenFinish);
  void Finish();
  void ReleaseShown();

  FeScreenSlot slot_{nullptr, 1, 2};
  FeDelegate end_;
  OpenGallery open_ = nullptr;
  void* openContext_ = nullptr;
  FeOnlineLoginFlow login_;
  bool disconnected_ = false;
  bool focusHeld_ = false;
  bool running_ = false;
  int32_t chosenChallenge_ = 0;
  bool inGallery_ = false;
  std::string lastMessage_;
};

#endif  // ZANVIL_ONLINE_CHALLENGES_ONLINE_CHALLENGES_H_

/*
 * Lends the rolling credits a look at the player's actions on each game update and keeps a record
 * of how far they got and how they ended. Install makes the single host and registers it; the
 * shown note clears the previous ending and attaches the screen. While the watch runs, the
 * screen's counters are copied into the record, so the ended note and the summary can still read
 * them once the screen is gone.
 */
#include "boot/game/credits_link.h"

#include <optional>
#include <string>

#include "frontend/credits/options_credits.h"
#include "gameplay/game/game.h"
#include "gameplay/input/game_input.h"
#include "services/core/print.h"

namespace {

void Note(const std::string& what) { Plim::PrintChannel(Plim::kPrintChStd, "zanvil: credits: %s\n", what.c_str()); }

class Link final : public CreditsHost {
 public:
  void AddActionWatch(void (*skip)(void*), void* context) override {
    Game& game = Game::Instance();
    const int32_t slot = game.AddUpdateCallback(&Watch, this);
    // Leaving watching_ false here matters: RemoveActionWatch then does not take away a callback
    // that was not added.
    if (slot == kNoCallbackSlot) {
      Note("no update slot left for the skip; the credits end by their own");
      return;
    }
    skip_ = skip;
    context_ = context;
    watching_ = true;
    game.SelectUpdateCallback(slot);
  }
  void RemoveActionWatch() override {
    // The removal below names no slot, so a second call without this guard could drop another
    // owner's callback.
    if (!watching_) return;
    watching_ = false;
    skip_ = nullptr;
    Game::Instance().RemoveLastUpdateCallback();
  }
  // The screen clears its overlay as it goes, while it still exists: the
  // last look at how far it rolled. (Nothing in the level reads the overlay
  // itself: the credits hold the player's actions while they roll.)
  void SetFullScreenOverlay(bool on) override {
    if (on) return;
    Sample();
    screen = nullptr;
  }

  // The credits' own record, kept once the screen has gone.
  void Sample() {
    if (screen == nullptr) return;
    updates = screen->Updates();
    top = screen->TopRow();
    skipped = screen->Skipped();
    finished = screen->Finished();
  }

  FeOptionsCredits* screen = nullptr;
  int32_t shown = 0, updates = 0, top = 0;
  bool skipped = false, finished = false, ended = false;
  std::string how;

 private:
  static void Watch(GameActionSet& actions, void* context) {
    Link* link = static_cast<Link*>(context);
    link->Sample();
    if (link->skip_ == nullptr || !GameInput::IsAnyActionTriggered(actions)) return;
    // Set before the skip runs: NoteCreditsEnded may follow from inside it and picks another
    // wording when this is empty.
    link->how = "skipped by an action";
    link->skip_(link->context_);  // may end the credits, and remove this watch
  }

  void (*skip_)(void*) = nullptr;
  void* context_ = nullptr;
  bool watching_ = false;
};

std::optional<Link> gLink;

}  // namespace

void InstallCreditsLink() {
  gLink.emplace();
  SetCreditsHost(&*gLink);
}

void RemoveCreditsLink() {
  if (!gLink.has_value()) return;
  // The host is unregistered first, so the credits are not left with a pointer to the destroyed
  // link.
  SetCreditsHost(nullptr);
  gLink.reset();
}

void NoteCreditsShown(FeScreen* screen) {
  if (!gLink.has_value()) return;
  Link& link = *gLink;
  ++link.shown;
  link.ended = false;
  link.how.clear();
  link.screen = dynamic_cast<FeOptionsCredits*>(screen);
  const bool movie = screen != nullptr && screen->HasMovie();
  Note(movie ? "credits shown (" + std::string(screen->GetMovieSlot()->file) + ")"
             : "credits could not be shown (their movie is missing)");
}

void NoteCreditsEnded() {
  // The ended flag lets one showing be noted once, however often the exit is reported.
  if (!gLink.has_value() || gLink->shown == 0 || gLink->ended) return;
  Link& link = *gLink;
  // An empty reason means no action skipped them, so the last sampled finished flag decides
  // between the two other endings.
  if (link.how.empty()) link.how = link.finished ? "at the end of the table" : "by the back button";
  link.ended = true;
  Note("credits ended (" + link.how + ") after " + std::to_string(link.updates) + " frames, at row " +
       std::to_string(link.top));
}

void PrintCreditsSummary() {
  if (!gLink.has_value() || gLink->shown == 0) return;
  Link& link = *gLink;
  // Refreshes the numbers if the credits are still rolling; with the screen detached it changes
  // nothing.
  link.Sample();
  Plim::PrintChannel(Plim::kPrintChStd,
                     "zanvil: summary: credits: shown %d time%s; rolled %d frames to row %d of %d; %s\n", link.shown,
                     link.shown == 1 ? "" : "s", link.updates, link.top, kCreditRowCount,
                     link.ended ? ("ended: " + link.how).c_str() : "still rolling");
}

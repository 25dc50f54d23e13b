/*
 * Opens the screens behind five radial menu actions and answers the message flow's online
 * requests. The shared state sits in gLink, which exists from InstallRadialScreensLink to
 * RemoveRadialScreensLink; the functions handed out as callbacks use it unchecked, so they may
 * only run between those two calls. For hints, safety tips and terms, RadialScreensLinkOpenScreen
 * stores the reopen callback with its page and starts the screen, and the closing callback goes
 * through BackToMenu, which shows the HUD and then uses the stored callback up. Steps worth
 * reporting pass through Note, which also fills the summary.
 */
#include "boot/game/radial_screens_link.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "boot/game/puzzle_screens_link.h"
#include "frontend/loading/level_load_screen.h"
#include "frontend/puzzle/message_screens.h"
#include "gameplay/objects/level_objects.h"
#include "online/login/account_screens.h"
#include "online/login/online_login.h"
#include "online/module/online_core.h"
#include "online/module/terms_of_service.h"
#include "services/core/print.h"

namespace {

constexpr int32_t kActionHintsTips = 16;
constexpr int32_t kActionTestUgp = 25;
constexpr int32_t kActionPuzzleBrief = 29;
constexpr int32_t kActionSafetyTips = 35;
constexpr int32_t kActionTermsPrivacy = 42;
constexpr int32_t kPageOptions = 4, kPageHelp = 7;

struct Link {
  RadialScreensHooks hooks;
  LevelLoadScreen hints;
  FeOnlineLoginFlow login;
  // Large (the two documents): made when the registration first asks.
  std::unique_ptr<TermsOfServiceBuffer> terms;
  FeResultDelegate termsDone;
  // Good for one return: BackToMenu empties it before calling it. A page of 0 means there is
  // nothing to reopen.
  std::function<void(int32_t)> reopen;
  int32_t reopenPage = 0;
  std::vector<std::string> shown;  // for the summary, in order
};

std::optional<Link> gLink;

void Note(const std::string& what) {
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: %s\n", what.c_str());
  gLink->shown.push_back(what);
}

// The movie slot is read only after HasMovie has agreed, so a null screen or one without its movie
// gives the "could not be shown" text instead.
std::string Shown(const FeScreen* screen, const char* what) {
  const bool movie = screen != nullptr && screen->HasMovie();
  return std::string(what) + (movie ? " shown (" + std::string(screen->GetMovieSlot()->file) + ")"
                                    : " could not be shown (its movie is missing)");
}

// Without a hudShown hook the HUD counts as hidden, so showHud(true) is then called each time.
void ShowHudAgain() {
  Link& link = *gLink;
  if (link.hooks.showHud && !(link.hooks.hudShown && link.hooks.hudShown())) link.hooks.showHud(true);
}

void BackToMenu(const char* screen) {
  Link& link = *gLink;
  Note(std::string(screen) + " closed, back to the radial menu");
  ShowHudAgain();
  // Moved out before the call, because the menu may open another screen from inside it and store a
  // new callback in link.reopen. Clearing the member after the call would wipe that one. A
  // moved-from std::function has no specified content, hence the explicit nullptr.
  std::function<void(int32_t)> reopen = std::move(link.reopen);
  link.reopen = nullptr;
  if (reopen && link.reopenPage != 0) reopen(link.reopenPage);
}

void HintsClosed(void*) {
  BackToMenu("hints screen");
}
void SafetyTipsClosed(void*) {
  BackToMenu("safety tips screen");
}
void RegistrationDone(void*) {
  const OnlineLoginOutcome outcome = gLink->login.Outcome();
  // Only a failed connection gets its own note; the sequence returns to the menu in the same way
  // whatever the outcome.
  if (outcome != OnlineLoginOutcome::kNone && outcome != OnlineLoginOutcome::kSignedIn &&
      outcome != OnlineLoginOutcome::kAlreadySignedIn)
    Note(std::string("terms and privacy: not connected (") + OnlineLoginOutcomeName(outcome) + ")");
  BackToMenu("terms and privacy sequence");
}
void BriefClosed() {
  Note("puzzle brief closed, back to building");
  ShowHudAgain();
}

// --- The message flow's online screens -----------------------------------------------------------

FeScreen* ShowScrolled(FeDelegate accept) {
  FeScreen* screen = ShowRulesScreen(accept);
  Note(Shown(screen, "safety tips screen"));
  return screen;
}

uint32_t ConnectionState() { return OnlineCore::sInstance != nullptr ? OnlineCore::sInstance->state() : 0; }

void StartLogin(FeDelegate done) {
  Note("terms and privacy: connecting to the online service first");
  gLink->login.Start(true, done);
}

void TermsArrived(void*, bool arrived) {
  Note(arrived ? "terms and privacy: both texts arrived" : "terms and privacy: the texts did not arrive");
  // Copied and cleared before the call, so a new RequestTerms made from inside done keeps the
  // delegate it stores.
  const FeResultDelegate done = gLink->termsDone;
  gLink->termsDone = {};
  done(arrived ? 1 : 0);
}

bool RequestTerms(FeResultDelegate done) {
  OnlineCore* core = OnlineCore::sInstance;
  if (core == nullptr) return false;
  Link& link = *gLink;
  if (!link.terms) link.terms = std::make_unique<TermsOfServiceBuffer>();
  // Stored before the core is asked, so an answer given from inside RequestTermsOfService would
  // already find it. If the request is refused it is dropped again, and the caller learns of that
  // from the false result alone. The buffer is made once and reused by later requests.
  link.termsDone = done;
  Delegate<bool> arrived;
  arrived.fn = &TermsArrived;
  if (core->RequestTermsOfService(link.terms.get(), arrived)) return true;
  link.termsDone = {};
  return false;
}

// Points into the link's own buffer, so the text lasts no longer than gLink. Before any request,
// or for a missing document, the result is an empty string and not null.
const char* Document(bool second) {
  const TermsOfServiceBuffer* terms = gLink->terms.get();
  const char* text = terms == nullptr ? nullptr : second ? terms->second : terms->first;
  return text != nullptr ? text : "";
}

FeScreen* ShowTerms(FeDelegate decline, FeDelegate accept) {
  // The screen takes accept before decline, the reverse of this function's own parameters.
  FeScreen* screen = ShowTermsOfServiceScreen(Document(false), accept, decline);
  Note(Shown(screen, "terms of service screen"));
  return screen;
}

FeScreen* ShowPrivacy(FeDelegate next) {
  // Both answers get the same delegate, so the sequence moves on whichever one the player picks.
  FeScreen* screen = ShowPrivacyScreen(Document(true), next, next);
  Note(Shown(screen, "privacy policy screen"));
  return screen;
}

}  // namespace

void InstallRadialScreensLink(RadialScreensHooks hooks) {
  // A fresh link also starts an empty list of notes for the summary.
  gLink.emplace();
  gLink->hooks = std::move(hooks);
  FeMessageOnlineHooks online;
  online.showScrolled = &ShowScrolled;
  online.connectionState = &ConnectionState;
  online.startLogin = &StartLogin;
  online.requestTerms = &RequestTerms;
  online.showTerms = &ShowTerms;
  online.showPrivacy = &ShowPrivacy;
  FeMessageFlow::SetOnlineHooks(online);
}

void RemoveRadialScreensLink() {
  if (!gLink.has_value()) return;
  // The hooks go first, since the functions behind them read gLink, which is emptied at the end.
  // The hints screen is closed while the link that holds it still exists.
  FeMessageFlow::SetOnlineHooks({});
  LevelLoadScreen::Close(&gLink->hints, false);
  gLink.reset();
}

// Also the gate for opening: the puzzle test needs its hook and the brief needs a current puzzle,
// so both can change from one call to the next.
bool RadialScreensLinkHasScreen(int32_t action) {
  if (!gLink.has_value()) return false;
  switch (action) {
    case kActionHintsTips:
    case kActionSafetyTips:
    case kActionTermsPrivacy:
      return true;
    case kActionTestUgp:
      return static_cast<bool>(gLink->hooks.testUserPuzzle);
    case kActionPuzzleBrief:
      return ObjectLevelManager::sInstance != nullptr && ObjectLevelManager::sInstance->CurrentPuzzle() != nullptr;
    default:
      return false;
  }
}

void RadialScreensLinkOpenScreen(int32_t action, std::function<void(int32_t)> reopen,
                                 const std::function<void()>& leaveHud) {
  if (!RadialScreensLinkHasScreen(action)) return;
  Link& link = *gLink;
  switch (action) {
    case kActionHintsTips:
      link.reopen = std::move(reopen);
      link.reopenPage = kPageHelp;
      // The player leaves the hints with the proceed button.
      if (link.hooks.hudShown && link.hooks.hudShown() && leaveHud) leaveHud();
      LevelLoadScreen::Show(&link.hints, {&HintsClosed, nullptr}, true, false);
      if (link.hints.Screen() != nullptr) link.hints.Screen()->Invoke("_root.ASShowProceedButton");
      Note(Shown(link.hints.Screen(), "hints screen"));
      break;
    case kActionTestUgp:
      Note("test of the player's own puzzle started from the radial menu");
      // Called without a check because RadialScreensLinkHasScreen has already required the hook.
      // The reopen callback is not kept for this action or for the brief, whose closing only
      // brings the HUD back.
      link.hooks.testUserPuzzle();
      break;
    case kActionPuzzleBrief:
      ShowPuzzleBrief(&BriefClosed);
      break;
    case kActionSafetyTips:
      link.reopen = std::move(reopen);
      link.reopenPage = kPageOptions;
      FeMessageFlow::ShowOnlineScrolled({&SafetyTipsClosed, nullptr});
      break;
    // Only the terms action can arrive here, as the check at the top turned away numbers without a
    // case.
    default:
      link.reopen = std::move(reopen);
      link.reopenPage = kPageHelp;
      Note("terms and privacy sequence started");
      FeMessageFlow::ShowRegistrationWaiting({&RegistrationDone, nullptr});
      break;
  }
}

void PrintRadialScreensSummary() {
  // The notes live in the link, so this has to run before RemoveRadialScreensLink to print
  // anything.
  if (!gLink.has_value() || gLink->shown.empty()) return;
  // One line each: the print channel cuts long lines.
  for (const std::string& s : gLink->shown)
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: radial screens: %s\n", s.c_str());
}

/*
 * Builds the credit rows on first use and rolls them through the movie's text lines in answer to
 * its events. Create fills the lines and sets the first countdown; after that each "Event_Update"
 * scrolls or moves on a row, and the line alphas are worked out from the same `mTop` and
 * `mCountDown`. Back, skip and the end of the table merely ask the movie to hide. The clean-up and
 * the exit delegate wait for its "Event_Destructor", while the C++ destructor gives back what is
 * still held if the screen is released earlier.
 */
#include "frontend/credits/options_credits.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <string>

#include "framework/text/wide_text.h"
#include "frontend/gfx/gfx_manager.h"

namespace {

CreditsHost gDefaultHost;
// Never null, so callers need no check.
CreditsHost* gHost = &gDefaultHost;

constexpr int32_t kTextSize = 10;
constexpr int32_t kTitleHeight = 12;
constexpr int32_t kPastEndStep = kTextSize + kCreditLineGap;

// The people behind the game are the product's own data; the table keeps
// its shape (sections under title keys, one name a row, a blank row between
// sections) with stand-in names.
struct Section {
  const char* title;
  int32_t names;
};
// These make 1 opening blank + 12 titles + 510 names + 12 blanks = 535 rows; the constructor pads
// the other 7 of 542. Rows beyond 542 would be dropped.
constexpr Section kSections[] = {
    {"$CREDITS_TITLE_DIRECTION", 6},     {"$CREDITS_TITLE_DESIGN", 28},      {"$CREDITS_TITLE_PROGRAMMING", 44},
    {"$CREDITS_TITLE_ART", 52},          {"$CREDITS_TITLE_ANIMATION", 24},   {"$CREDITS_TITLE_AUDIO", 18},
    {"$CREDITS_TITLE_PRODUCTION", 26},   {"$CREDITS_TITLE_TESTING", 96},     {"$CREDITS_TITLE_LOCALISATION", 60},
    {"$CREDITS_TITLE_MARKETING", 40},    {"$CREDITS_TITLE_SUPPORT", 48},     {"$CREDITS_TITLE_THANKS", 68},
};

// The rows point into `names`, so a copied Table would still point at the strings of its source.
struct Table {
  CreditRow rows[kCreditRowCount];
  std::string names[kCreditRowCount];
  Table() {
    int32_t at = 0;
    auto add = [&](int32_t h1, const char* t1, const char* t2) {
      if (at < kCreditRowCount) rows[at++] = {h1, t1, kTextSize, t2};
    };
    add(kTextSize, "", "");  // the roll starts with an empty line
    // Runs on across sections: after the 6 names of the first, the second starts at 7.
    int32_t person = 0;
    for (const Section& section : kSections) {
      add(kTitleHeight, section.title, "");
      // `names[at]` is written before `add` makes its own bounds check, hence the test of `at`
      // here.
      for (int32_t i = 0; i < section.names && at < kCreditRowCount; ++i) {
        // A key and its number as a list: the movie's translator puts the
        // number into the language's own words.
        names[at] = std::string("$CREDITS_TEAM_MEMBER") + kListSeparatorUtf8 + std::to_string(++person);
        add(kTextSize, "", names[at].c_str());
      }
      add(kTextSize, "", "");
    }
    while (at < kCreditRowCount) add(kTextSize, "", "");
  }
};

// Built in place on the first call and kept until the program ends, so the text pointers in the
// returned rows stay valid.
const Table& Rows() {
  static const Table table;
  return table;
}

MovieValue Num(double v) { return MovieValue::Number(v); }

}  // namespace

CreditRow CreditRowAt(int32_t index) {
  // The roll relies on this: its last move asks for row 542 + 14 = 556.
  if (index < 0 || index >= kCreditRowCount) return {kTextSize, "", kTextSize, ""};
  return Rows().rows[index];
}

// The host is not owned and must outlive the screens that use it. Change it only between screens,
// or a watch added to one host is removed from another.
void SetCreditsHost(CreditsHost* host) { gHost = host != nullptr ? host : &gDefaultHost; }

FeOptionsCredits::FeOptionsCredits(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {
  static const FeScreenEvent kEvents[] = {{"Event_Constructor", &FeOptionsCredits::OnConstructor},
                                          {"Event_Destructor", &FeOptionsCredits::OnDestructor},
                                          {"Event_Back", &FeOptionsCredits::OnBack},
                                          {"Event_Update", &FeOptionsCredits::OnUpdate},
                                          {"Event_FadeOutCredits", &FeOptionsCredits::OnFadeOut}};
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

// After the movie's own end both flags make the first two steps do nothing. The exit delegate is
// not called from here.
FeOptionsCredits::~FeOptionsCredits() {
  // Released before the movie ended: nothing of the screen may stay behind.
  if (mWatching) gHost->RemoveActionWatch();
  if (!mEnded) gHost->SetFullScreenOverlay(false);
  ScaleformGFxManager::ReleaseInputFocus(this);
}

FeOptionsCredits* FeOptionsCredits::Create(FeDelegate exit) {
  auto* screen = new (std::nothrow) FeOptionsCredits(LoadScreenMovie("FeOptionsCredits.gfx"));
  if (screen == nullptr) return nullptr;
  screen->mExit = exit;
  gHost->SetFullScreenOverlay(true);
  ScaleformGFxManager::RequestInputFocus(1, screen, __FILE__, __LINE__);
  screen->mTop = 0;
  screen->Invoke("_root.CreatePageOfMovieClipTextLines", "%d %d", {Num(kCreditLines), Num(kTextSize)});
  for (int32_t line = 0; line < kCreditLines; ++line) screen->FillLine(line, line);
  screen->PositionLines();
  // No "- 1" as in Update, because no line move has used up a step yet: 2 * (10 + 4) = 28.
  screen->mCountDown = 2 * (CreditRowAt(0).firstHeight + kCreditLineGap);
  return screen;
}

void FeOptionsCredits::FillLine(int32_t line, int32_t row) {
  const CreditRow r = CreditRowAt(row);
  Invoke("_root.SetTextLine", "%d %d %s %d %s",
         {Num(line), Num(r.firstHeight), MovieValue::String(r.first), Num(r.secondHeight),
          MovieValue::String(r.second)});
}

// Places the lines from 0 again for the current top row, undoing the scroll steps made since the
// last call. Lines past the end of the table are not placed.
void FeOptionsCredits::PositionLines() {
  Invoke("_root.ResetMovieClipContainerPosition");
  int32_t y = 0;
  for (int32_t line = 0; line < kCreditLines && mTop + line < kCreditRowCount; ++line) {
    const CreditRow r = CreditRowAt(mTop + line);
    // Lines up the lower edges of the two texts: a title of 12 at y 14 puts its second text of 10
    // at 14 + 12 - 10 = 16, and both end at 26.
    Invoke("_root.SetTextLineAbsoluteYPosition", "%d %d %d",
           {Num(line), Num(y), Num(y + r.firstHeight - r.secondHeight)});
    y += r.firstHeight + kCreditLineGap;
  }
}

void FeOptionsCredits::Update() {
  if (mFinished) return;
  ++mUpdates;
  if (mTop >= kCreditRowCount) {
    mFinished = true;
    Invoke("_root.Hide");  // the movie may end, and this screen go, inside the call
    return;
  }
  if (mCountDown < 1) {
    ++mTop;
    const int32_t step = mTop < kCreditRowCount ? CreditRowAt(mTop).firstHeight + kCreditLineGap : kPastEndStep;
    // The update that moves the lines is itself a step: a title row gets 2 * (12 + 4) - 1 = 31
    // scrolls after it, 32 updates in all.
    mCountDown = 2 * step - 1;
    // Must come before the fill, or the new bottom row would move up with the others.
    Invoke("_root.ShuffleTextLinesUp");
    FillLine(kCreditLines - 1, mTop + kCreditLines - 1);
    PositionLines();
  } else {
    --mCountDown;
    Invoke("_root.Scroll");
  }
  SetAlphas();
}

void FeOptionsCredits::SetAlphas() {
  double b = 1.0;
  if (mFading) {
    // The counter starts at 3, so successive updates give about 1, 0.67, 0.33 and 0, and it then
    // stays at 0.
    b = std::min(100.0, std::max(0.0, mFadeCounter * 33.333)) * 0.01;
    mFadeCounter = std::max(0, mFadeCounter - 1);
  }
  const double d = mTop < kCreditRowCount ? CreditRowAt(mTop).firstHeight + kCreditLineGap : kPastEndStep;
  // The percentage of the top row's steps already made. With d = 14 there are 28: a countdown of
  // 27 gives 3.6, 14 gives 50 and 0 gives 100.
  const double e = std::min(100.0, std::max(0.0, (2 * d - mCountDown) * (100.0 / (2 * d))));
  for (int32_t line = 0; line < kCreditLines; ++line) {
    const double alpha = line == 0 ? (100 - e) * b : line == kCreditLines - 1 ? e * b : 100 * b;
    Invoke("_root.SetLineAlpha", "%d %f", {Num(line), Num(alpha)});
  }
}

void FeOptionsCredits::Skip(void* context) {
  auto* self = static_cast<FeOptionsCredits*>(context);
  if (self->mSkipped) return;
  // Set before the call, as the host may report actions on several updates and the screen may be
  // gone once Invoke returns.
  self->mSkipped = true;
  self->Invoke("_root.Hide");
}

void FeOptionsCredits::OnConstructor(FeScreen* s, MovieValue*, const MovieValue*, int32_t) {
  auto* self = static_cast<FeOptionsCredits*>(s);
  // A repeated event adds no second watch, and none starts after the end.
  if (self->mWatching || self->mEnded) return;
  self->mWatching = true;
  gHost->AddActionWatch(&FeOptionsCredits::Skip, self);
}

void FeOptionsCredits::OnDestructor(FeScreen* s, MovieValue*, const MovieValue*, int32_t) {
  auto* self = static_cast<FeOptionsCredits*>(s);
  if (self->mEnded) return;
  self->mEnded = true;
  if (self->mWatching) {
    self->mWatching = false;
    gHost->RemoveActionWatch();
  }
  ScaleformGFxManager::ReleaseInputFocus(self);
  gHost->SetFullScreenOverlay(false);
  // Copied to the stack, because the member goes with the screen if the delegate releases it.
  const FeDelegate exit = self->mExit;
  exit();  // may release this screen
}

void FeOptionsCredits::OnBack(FeScreen* s, MovieValue*, const MovieValue*, int32_t) {
  static_cast<FeOptionsCredits*>(s)->Invoke("_root.Hide");
}

void FeOptionsCredits::OnUpdate(FeScreen* s, MovieValue*, const MovieValue*, int32_t) {
  static_cast<FeOptionsCredits*>(s)->Update();
}

void FeOptionsCredits::OnFadeOut(FeScreen* s, MovieValue*, const MovieValue*, int32_t) {
  auto* self = static_cast<FeOptionsCredits*>(s);
  self->mFading = true;
  // A further fade event starts the three steps again from full.
  self->mFadeCounter = 3;
}

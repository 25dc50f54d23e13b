// The credits screen of the options menu: a fixed table of credit rows
// rolls upward through the 15 text lines of "FeOptionsCredits.gfx". The
// movie calls "Event_Update" once per frame; each call either scrolls the
// lines by one movie step or, once the top row has scrolled out, moves the
// lines up one row and fills the bottom line with the next row. The top
// line fades out while the bottom one fades in. The screen ends ("Hide",
// after which the movie plays its end and calls "Event_Destructor") when
// the table has passed, on the movie's back event, or on the first action
// the player triggers.
//
// Heights and places are the movie's text units; alphas 0-100. Rows past the
// end of the table are blank. The watch for the player's actions and the
// full-screen-overlay byte belong to the game and come from the installed
// `CreditsHost`; the default host watches nothing, so the credits then end
// only by the movie. Main thread only. A screen whose movie does not load is
// still built and never ends.
#ifndef ZANVIL_FRONTEND_CREDITS_OPTIONS_CREDITS_H_
#define ZANVIL_FRONTEND_CREDITS_OPTIONS_CREDITS_H_

#include <cstdint>

#include "frontend/screens/fe_screen.h"

struct CreditRow {
  int32_t firstHeight;
  const char* first;  // a "$CREDITS_TITLE_" key, a name, or empty
  int32_t secondHeight;
  const char* second;
};

constexpr int32_t kCreditRowCount = 542;
constexpr int32_t kCreditLines = 15;
constexpr int32_t kCreditLineGap = 4;

// Row `index` of the table; {10, "", 10, ""} outside it.
CreditRow CreditRowAt(int32_t index);

class CreditsHost {
 public:
  virtual ~CreditsHost() = default;
  // Calls `skip(context)` on each game update on which the player triggers
  // any action, until the watch is removed.
  virtual void AddActionWatch(void (*skip)(void* context), void* context) {
    (void)skip;
    (void)context;
  }
  virtual void RemoveActionWatch() {}
  // Tells the game that a screen covers everything (the level takes no
  // input and needs no HUD while it is set).
  virtual void SetFullScreenOverlay(bool on) { (void)on; }
};

// Installs the host (null: the default one).
void SetCreditsHost(CreditsHost* host);

class FeOptionsCredits : public FeScreen {
 public:
  static FeOptionsCredits* Create(FeDelegate exit);
  ~FeOptionsCredits() override;

  int32_t TopRow() const { return mTop; }
  int32_t CountDown() const { return mCountDown; }
  bool Finished() const { return mFinished; }
  bool Skipped() const { return mSkipped; }
  // Updates run so far (the movie's frames while the credits rolled).
  int32_t Updates() const { return mUpdates; }

 private:
  explicit FeOptionsCredits(MovieSlot* slot);
  void FillLine(int32_t line, int32_t row);
  void PositionLines();
  void Update();
  void SetAlphas();
  static void Skip(void* screen);
  static void OnConstructor(FeScreen*, MovieValue*, const MovieValue*, int32_t);
  static void OnDestructor(FeScreen*, MovieValue*, const MovieValue*, int32_t);
  static void OnBack(FeScreen*, MovieValue*, const MovieValue*, int32_t);
  static void OnUpdate(FeScreen*, MovieValue*, const MovieValue*, int32_t);
  static void OnFadeOut(FeScreen*, MovieValue*, const MovieValue*, int32_t);

  int32_t mTop = 0;
  int32_t mCountDown = 0;
  bool mFading = false;
  int32_t mFadeCounter = 0;
  bool mFinished = false;
  bool mSkipped = false;
  bool mWatching = false;
  bool mEnded = false;
  int32_t mUpdates = 0;
};

#endif  // ZANVIL_FRONTEND_CREDITS_OPTIONS_CREDITS_H_

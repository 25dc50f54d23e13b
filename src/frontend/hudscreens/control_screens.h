// The small screens of the HUD's options and help pages and the solution
// offer of the contraption levels: the controller picture (`FeController`),
// the PC control-scheme choice (`FePCControlSelect`), the question whether
// to see a contraption level's solution after its fifth failed stop
// (`AskShowSolution`) and the solution screen itself
// (`FeContraptionSolution`, the level's own movie).
//
// Each screen ends with its movie's outro; its owner's delegate runs at the
// outro's end. Game facts (the control scheme, sounds, the HUD, the accept
// button) come from the installed `HudScreenHost`. Main thread only. A
// screen whose movie does not load is still built and never ends.
#ifndef ZANVIL_FRONTEND_HUDSCREENS_CONTROL_SCREENS_H_
#define ZANVIL_FRONTEND_HUDSCREENS_CONTROL_SCREENS_H_

#include <cstdint>
#include <string>

#include "frontend/dialogs/dialog.h"
#include "frontend/screens/fe_screen.h"
#include "frontend/tasks/task_handler.h"

class FeController : public FeScreen {
 public:
  static FeController* Create(FeDelegate owner);
  ~FeController() override;

 private:
  explicit FeController(MovieSlot* slot);
  static void OnIntroEnd(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnOutroEnd(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnBack(FeScreen*, MovieValue*, const MovieValue*, int32_t count);

  FeDelegate mOwner;
  bool mOutroPlayed = false;
};

class FePCControlSelect : public FeScreen {
 public:
  // Takes the focus at `focusLevel` until its outro ends.
  static FePCControlSelect* Create(FeDelegate owner, int32_t focusLevel);
  ~FePCControlSelect() override;
  int32_t SelectedScheme() const { return mSelected; }

 private:
  explicit FePCControlSelect(MovieSlot* slot);
  static void OnAccept(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnOutroEnd(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnControlChange(FeScreen*, MovieValue*, const MovieValue*, int32_t count);

  FeDelegate mOwner;
  int32_t mResult = -1;  // -1 nothing chosen yet, 0 accepted
  int32_t mSchemeAtCreation = 0;
  int32_t mSelected = 0;
  int32_t mFocusLevelAtCreation = 0;
};

class FeContraptionSolution : public FeScreen {
 public:
  // `movie` is the level's own solution movie; the accept button (a fresh
  // press) plays its outro.
  static FeContraptionSolution* Create(FeDelegate owner, const char* movie);
  ~FeContraptionSolution() override;

 private:
  explicit FeContraptionSolution(MovieSlot* slot);
  static void OnOutroEnd(FeScreen*, MovieValue*, const MovieValue*, int32_t count);
  static void OnPromptDone(void* screen);

  FeDelegate mOwner;
  FreshPressTask* mPrompt = nullptr;
};

// One contraption level's record: its stop count, the solution movie and
// the holder the solution screen is shown in.
struct ContraptionSolutionRecord {
  uint32_t levelHash = 0;
  int32_t stopCount = 0;
  std::string movie;
  FeScreenSlot holder{nullptr, 1, 2};
  FeDelegate delegate;
};

// Asks whether to see the solution; "yes" shows it in the record's holder
// and its end, like any other answer, returns to the level (the HUD again)
// and calls `delegate`.
void AskShowSolution(ContraptionSolutionRecord* record, FeDelegate delegate, const char* movie);

#endif  // ZANVIL_FRONTEND_HUDSCREENS_CONTROL_SCREENS_H_

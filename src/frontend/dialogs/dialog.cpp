#include "frontend/dialogs/dialog.h"

#include <cstring>
#include <new>

#include "framework/text/wide_text.h"
#include "frontend/strings/string_manager.h"
#include "services/core/print.h"

namespace {

class ExpectedDialogTask;

struct DialogSlotRecord {
  FeResultDelegate caller;
  bool shown = false;
  FeDialog* current = nullptr;
  std::vector<std::string> answerKeys;  // of the dialog shown last
  ExpectedDialogTask* expected = nullptr;
};

DialogSlotRecord& Record() {
  static DialogSlotRecord record;
  return record;
}

void NoDialogHook(bool) {}
void (*gDialogActive)(bool) = &NoDialogHook;

constexpr const char* kTextNames[kMaxDialogTexts] = {"$DialogTitle",     "$DialogMessage",
                                                     "$DialogResponse0", "$DialogResponse1",
                                                     "$DialogResponse2", "$DialogResponse3"};

void DialogFinished(void*, int32_t answer) {
  DialogSlotRecord& record = Record();
  record.shown = false;
  record.current = nullptr;
  gDialogActive(false);
  ReleaseScreen(&DialogScreenSlot().screen);
  const FeResultDelegate caller = record.caller;
  record.caller = {};
  caller(answer);
}

char16_t* WriteNumber(void* context, WideOutput out) {
  return FormatInteger({*static_cast<int32_t*>(context), 1}, out);
}

bool NeverDown() { return false; }
bool (*gFreshPressReader)() = &NeverDown;

// The time a choice's dialog has to show, in updates: a radial menu's item
// runs at the next update, so this is ample, and short enough that a press
// made long after the choice is not taken for the dialog's.
constexpr int32_t kExpectedDialogUpdates = 5;

// Watches the buttons from a choice until the dialog it asked for is shown
// (which takes over what it saw) or its time is up.
class ExpectedDialogTask : public FreshPressTask {
 public:
  bool Update() override {
    Watch();
    return --updatesLeft <= 0;
  }
  int32_t updatesLeft = kExpectedDialogUpdates;
};

void OnExpectationGone(void* task) {
  if (Record().expected == task) Record().expected = nullptr;
}

// Ends the expectation; what it saw, or null when none was under way.
ExpectedDialogTask* TakeExpectation() {
  ExpectedDialogTask* task = Record().expected;
  Record().expected = nullptr;
  if (task != nullptr) task->Detach();
  return task;
}

}  // namespace

// --- fresh press ----------------------------------------------------------

void TakeExpectedPress(FreshPressTask* task) {
  const ExpectedDialogTask* expected = TakeExpectation();
  if (task == nullptr || expected == nullptr) return;
  task->released = expected->released;
  task->pressed = expected->pressed;
}

void SetFreshPressReader(bool (*down)()) { gFreshPressReader = down != nullptr ? down : &NeverDown; }

void FreshPressTask::Watch() {
  if (pressed) return;
  const bool down = gFreshPressReader();
  if (!down) {
    released = true;
  } else if (released) {
    pressed = true;
  }
}

bool FreshPressTask::Update() {
  Watch();
  return pressed;
}

FreshPressTask* FreshPressTask::Start(FeDelegate done) {
  FreshPressTask* task = Presentation::TaskHandler::Create<FreshPressTask>("Presentation:TaskHandler::Task");
  if (task != nullptr) task->completion = done;
  return task;
}

void FreshPressTask::Detach() {
  // The handler ends the task at its next update; it must not reach the owner.
  completion = {};
  finished = true;
}

void ExpectDialog() {
  TakeExpectation();
  ExpectedDialogTask* task =
      Presentation::TaskHandler::Create<ExpectedDialogTask>("Presentation:TaskHandler::Task");
  if (task == nullptr) return;
  // What the buttons stand at as the choice is made: the press that made it
  // is held, not new.
  task->Watch();
  task->completion = {&OnExpectationGone, task};
  Record().expected = task;
}

DialogOptions DialogOptions::Default(DialogOptions* options) {
  *options = DialogOptions();
  return *options;
}

const char* FeDialog::MovieFor(const DialogOptions& options, int32_t textCount) {
  if (options.large) return "HudDialogLarge.gfx";
  if (textCount < 2) return "";
  if (textCount - 2 <= 1) return options.hudStyle ? "HudDialog1.gfx" : "FeDialog_OneOption.gfx";
  return options.hudStyle ? "HudDialog.gfx" : "FeDialog_TwoOptions.gfx";
}

FeDialog::FeDialog(MovieSlot* slot, FeResultDelegate result)
    : FeScreen(slot, nullptr, nullptr), mResult(result) {
  static const FeScreenEvent kEvents[] = {{"Event_mcButtonResponse0", &FeDialog::OnButton0},
                                          {"Event_mcButtonResponse1", &FeDialog::OnButton1},
                                          {"Event_OnOutroEnd", &FeDialog::OnOutroEnd}};
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

FeDialog* FeDialog::Create(const DialogOptions& options, FeResultDelegate result, const DialogTexts& texts) {
  const int32_t count = static_cast<int32_t>(texts.size());
  for (int32_t i = 0; i < count && i < kMaxDialogTexts; ++i)
    StringManager::SetDynamicString(kTextNames[i], texts[i] != nullptr ? texts[i] : "");
  FeDialog* dialog = new (std::nothrow) FeDialog(LoadScreenMovie(MovieFor(options, count)), result);
  if (dialog == nullptr) return nullptr;
  ScaleformGFxManager::RequestInputFocus(options.focusLevel, dialog, __FILE__, __LINE__);
  if (options.alternativePrompts) dialog->Invoke("_level0.SetAltPrompts");
  if (count == 3) {
    // One button: whatever the player presses answers it, so a press made
    // before its movie takes keys is its answer, not lost.
    dialog->mEarlyPress = FreshPressTask::Start({&FeDialog::OnEarlyPress, dialog});
    TakeExpectedPress(dialog->mEarlyPress);
  } else {
    TakeExpectation();
  }
  if (options.timerPeriodMs != 0) {
    dialog->mTimer = options.timer;
    dialog->mTimerTask = Presentation::TaskHandler::Create<Presentation::DialogTimerTask>(
        "Presentation:TaskHandler::Task", &FeDialog::OnTimer, dialog, options.timerPeriodMs, dialog);
    if (dialog->mTimerTask != nullptr) dialog->mTimerTask->completion = {&FeDialog::OnTimerGone, dialog};
    if (options.timer.function != nullptr) options.timer.function(options.timer.context, dialog);
  }
  return dialog;
}

FeDialog::~FeDialog() {
  ScaleformGFxManager::ReleaseInputFocus(this);
  if (mEarlyPress != nullptr) mEarlyPress->Detach();
  if (mTimerTask != nullptr) {
    // The handler ends it at its next update; it must not call back into us.
    mTimerTask->completion = {};
    mTimerTask->finished = true;
    mTimerTask = nullptr;
  }
}

void FeDialog::OnTimer(void* self, void*) {
  auto* dialog = static_cast<FeDialog*>(self);
  if (dialog->mTimer.function != nullptr) dialog->mTimer.function(dialog->mTimer.context, dialog);
}

void FeDialog::OnTimerGone(void* self) { static_cast<FeDialog*>(self)->mTimerTask = nullptr; }

void FeDialog::OnEarlyPress(void* self) {
  auto* dialog = static_cast<FeDialog*>(self);
  dialog->mEarlyPress = nullptr;
  dialog->Press(0);
}

void FeDialog::Press(int32_t answer) {
  // A second press before the outro ends is ignored.
  if (mAnswer != kDialogCancelled) return;
  if (mEarlyPress != nullptr) mEarlyPress->Detach();
  mEarlyPress = nullptr;
  mAnswer = answer;
  mOutro = true;
  Invoke("_level0.PlayOutro");
}

void FeDialog::OnButton0(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count == 0) static_cast<FeDialog*>(screen)->Press(0);
}
void FeDialog::OnButton1(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count == 0) static_cast<FeDialog*>(screen)->Press(1);
}
void FeDialog::OnOutroEnd(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  auto* dialog = static_cast<FeDialog*>(screen);
  if (count == 0 && dialog->mAnswer != kDialogCancelled) dialog->Finish(dialog->mAnswer);
}

void FeDialog::Finish(int32_t answer) {
  ScaleformGFxManager::ReleaseInputFocus(this);
  mResult(answer);  // may release this dialog
}

void FeDialog::SetMessageNumber(int32_t number, FeDialog* dialog, const char* key) {
  if (dialog == nullptr || key == nullptr) return;
  char16_t text[256];
  const ListWriter writer{&WriteNumber, &number};
  WideFormatList(key, &writer, 1, WideOutput{text, text + 256});
  StringManager::SetDynamicString("$DialogMessage", text);
  const std::string root = dialog->RootPath().empty() ? std::string("_root") : dialog->RootPath();
  dialog->Invoke((root + ".RefreshMessageText").c_str());
}

FeDialog* ShowDialog(FeResultDelegate result, const DialogTexts& texts, const DialogOptions& options) {
  DialogSlotRecord& record = Record();
  // The dialog being replaced will never answer; its caller hears -1.
  const FeResultDelegate replaced = record.shown ? record.caller : FeResultDelegate{};
  record.caller = result;
  gDialogActive(true);
  DialogScreenSlot().drawLevel = options.focusLevel;
  ReleaseScreen(&DialogScreenSlot().screen);
  record.shown = false;
  record.current = nullptr;
  replaced(kDialogCancelled);
  record.answerKeys.clear();
  for (size_t i = 2; i < texts.size(); ++i)
    record.answerKeys.emplace_back(texts[i] != nullptr ? texts[i] : "");
  FeDialog* dialog = FeDialog::Create(options, {&DialogFinished, &DialogScreenSlot()}, texts);
  if (dialog == nullptr) {
    Plim::PrintChannel(Plim::kPrintChAlert, "dialog: no memory for the dialog\n");
    record.caller = {};
    gDialogActive(false);
    result(kDialogCancelled);
    return nullptr;
  }
  FeScreenSlot::Show(&DialogScreenSlot(), dialog);
  // The radial and context menus draw at level 2 and take the player's
  // clicks at any focus: a question asked at level 1 while one is open (a
  // save failing as the options close back to the menu) was drawn under it,
  // hidden while it waited for the player's answer. A dialog is drawn over
  // them, and answers wherever the focus is.
  constexpr int32_t kOverMenus = 3;
  if (options.focusLevel < kOverMenus && dialog->HasMovie()) {
    MovieSlot* movie = dialog->GetMovieSlot();
    movie->flags |= kMovieInputAnyFocus;
    ScaleformGFxManager::SetDrawLevel(movie, kOverMenus);
  }
  record.current = dialog;
  record.shown = true;
  return dialog;
}

void CancelDialog() {
  FeDialog* dialog = Record().current;
  if (!Record().shown || dialog == nullptr) return;
  dialog->Finish(kDialogCancelled);
}

bool IsDialogShown() { return Record().shown; }
FeDialog* CurrentDialog() { return Record().current; }

const char* DialogAnswerKey(int32_t answer) {
  const std::vector<std::string>& keys = Record().answerKeys;
  if (answer < 0 || answer >= static_cast<int32_t>(keys.size())) return nullptr;
  return keys[answer].c_str();
}

bool DialogAnsweredYes(int32_t answer) {
  const char* key = DialogAnswerKey(answer);
  return key != nullptr && std::strcmp(key, "$GUI_YES") == 0;
}

void SetDialogActiveHook(void (*hook)(bool active)) {
  gDialogActive = hook != nullptr ? hook : &NoDialogHook;
}

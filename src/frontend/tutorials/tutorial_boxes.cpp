#include "frontend/tutorials/tutorial_boxes.h"

#include <cstdio>
#include <iterator>
#include <new>

#include "frontend/strings/string_manager.h"

namespace {

MovieValue Num(int32_t v) { return MovieValue::Number(v); }

struct Holder {
  FeScreenSlot slot{nullptr, 2, 2};
  FeDelegate owner;
  bool shown = false;
  bool sideBox = false;
};

Holder& TheHolder() {
  static Holder holder;
  return holder;
}

FeTutorialTextBox* Make(const char* movie, FeDelegate delegate, const char* text) {
  StringManager::SetDynamicString("$FeMessage", text != nullptr ? text : "");
  auto* box = new (std::nothrow) FeTutorialTextBox(LoadScreenMovie(movie));
  if (box == nullptr) return nullptr;
  box->mExit = delegate;
  return box;
}

void HolderCompletion(void* context) {
  Holder& h = *static_cast<Holder*>(context);
  if (h.sideBox) h.sideBox = false;
  ReleaseScreen(&h.slot.screen);
  h.owner();
  h.shown = false;
}

void Show(FeDelegate delegate, bool sideBox, const char* text, int32_t y, bool showPrompt) {
  Holder& h = TheHolder();
  h.owner = delegate;
  h.shown = true;
  h.sideBox = sideBox;
  char buffer[64] = {};
  std::snprintf(buffer, sizeof buffer, "%s", text != nullptr ? text : "");
  ReleaseScreen(&h.slot.screen);
  FeDelegate internal{&HolderCompletion, &h};
  FeTutorialTextBox* box = sideBox ? FeTutorialSideBox::Create(internal, buffer, showPrompt)
                                   : FeSubtitleBox::Create(internal, buffer, y, showPrompt);
  FeScreenSlot::Show(&h.slot, box);
}

}  // namespace

FeTutorialTextBox::FeTutorialTextBox(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {
  static const FeScreenEvent kEvents[] = {{"Event_OnOutroEnd", &FeTutorialTextBox::OnOutroEnd}};
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

void FeTutorialTextBox::OnOutroEnd(FeScreen* screen, MovieValue*, const MovieValue* args, int32_t count) {
  if (count > 0) {
    const MovieValue& last = args[count - 1];
    if ((last.IsBool() && last.b) || (last.IsNumber() && last.number != 0)) return;
  }
  StringManager::RemoveDynamicString("$FeMessage");
  screen->mExit();
}

FeTutorialTextBox* FeSubtitleBox::Create(FeDelegate delegate, const char* text, int32_t y, bool showPrompt) {
  FeTutorialTextBox* box = Make("FeSubtitleBox.gfx", delegate, text);
  if (box == nullptr) return nullptr;
  box->Invoke("_root.SetPosition", "%d %d", {Num(320), Num(y)});
  box->Invoke("_root.SetTextColour", "%d", {Num(0xFFFFFF)});
  box->Invoke("_root.ShowPrompt", "%d", {Num(showPrompt ? 1 : 0)});
  box->Invoke("_root.SetOpaque", "%d", {Num(1)});
  box->Invoke("_root.SetBoxWidth", "%d", {Num(-1)});
  return box;
}

FeTutorialTextBox* FeTutorialSideBox::Create(FeDelegate delegate, const char* text, bool showPrompt) {
  FeTutorialTextBox* box = Make("FeTutorialSideBox.gfx", delegate, text);
  if (box == nullptr) return nullptr;
  box->Invoke("_root.SetPosition", "%d %d", {Num(115), Num(180)});
  box->Invoke("_root.SetTextColour", "%d", {Num(0xFFFFFF)});
  box->Invoke("_root.ShowPrompt", "%d", {Num(showPrompt ? 1 : 0)});
  box->Invoke("_root.SetOpaque", "%d", {Num(0)});
  return box;
}

void ShowSubtitleBoxMessage(FeDelegate delegate, const char* text, int32_t y, bool showPrompt) {
  Show(delegate, false, text, y, showPrompt);
}

void ShowTutorialSideBoxMessage(FeDelegate delegate, const char* text, bool showPrompt) {
  Show(delegate, true, text, 0, showPrompt);
}

void CloseTutorialBox() {
  Holder& h = TheHolder();
  if (h.shown) FeScreen::PlayOutro(h.slot.screen);
}

bool TutorialBoxShown() { return TheHolder().shown; }

FeTutorialTextBox* TutorialBoxScreen() { return static_cast<FeTutorialTextBox*>(TheHolder().slot.screen); }

void DestroyTutorialBox() {
  Holder& h = TheHolder();
  ReleaseScreen(&h.slot.screen);
  h.shown = false;
  h.sideBox = false;
  h.owner = {};
}

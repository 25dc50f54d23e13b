/*
 * Turns the events of two Flash movies, the star rating and the report reason selector, into calls
 * on their screen objects. Handlers in the event tables cast the screen and call a method, which
 * updates the movie or calls a delegate the owner installed. The rating screen changes the
 * caller's float directly and ends by calling a button's delegate and then the done delegate. The
 * selector keeps an index of its own, files the report through the store client and answers
 * through done or failure.
 */
#include "online/rating/rating_screens.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "frontend/strings/string_manager.h"
#include "online/locker/zanvil_locker.h"

namespace {

// Handlers ignore an event whose last argument is the boolean true. An event with no arguments, or
// with a last one of another type, is handled.
bool LastArgumentSet(const MovieValue* args, int32_t count) {
  return count > 0 && args[count - 1].IsBool() && args[count - 1].b;
}

// The cast is unchecked: it holds because the rating events are registered by FeRatingScreen's
// constructor alone.
FeRatingScreen* Rating(FeScreen* s) { return static_cast<FeRatingScreen*>(s); }

// Makes one handler per event: it drops the event if its last argument is true and otherwise runs
// Call on the rating screen.
#define ZV_RATING_EVENT(Name, Call)                                         \
  void Name(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {   \
    if (!LastArgumentSet(a, n)) Rating(s)->Call;                          \
  }
ZV_RATING_EVENT(OnDecrement, Step(-1.0f))
ZV_RATING_EVENT(OnIncrement, Step(1.0f))
ZV_RATING_EVENT(OnContinue, Continue())
ZV_RATING_EVENT(OnBack, Back())
ZV_RATING_EVENT(OnFavourite, Favourite())
ZV_RATING_EVENT(OnReport, Report())
ZV_RATING_EVENT(OnMore, More())
#undef ZV_RATING_EVENT

const FeScreenEvent kRatingEvents[] = {
    {"Event_Decrement", &OnDecrement}, {"Event_Increment", &OnIncrement}, {"Event_Continue", &OnContinue},
    {"Event_Back", &OnBack},           {"Event_Favourite", &OnFavourite}, {"Event_Report", &OnReport},
    {"Event_More", &OnMore},
};

FeOnlineReportSelector* Selector(FeScreen* s) { return static_cast<FeOnlineReportSelector*>(s); }
void OnSelectorBack(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Selector(s)->Back();
}
void OnSelectorAccept(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Selector(s)->Accept();
}
void OnSelectorLeft(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Selector(s)->Step(-1);
}
void OnSelectorRight(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Selector(s)->Step(1);
}
const FeScreenEvent kSelectorEvents[] = {
    {"Back", &OnSelectorBack}, {"Accept", &OnSelectorAccept}, {"Left", &OnSelectorLeft}, {"Right", &OnSelectorRight}};

// A null key or one without a text gives an empty label.
std::u16string KeyText(const char* key) {
  const char16_t* text = key != nullptr ? StringManager::Lookup(key) : nullptr;
  return text != nullptr ? text : u"";
}

}  // namespace

// ---- Rating screen ----

FeRatingScreen::FeRatingScreen(MovieSlot* slot)
    : FeScreenWithDelegates(slot, std::begin(kRatingEvents), std::end(kRatingEvents)) {}

FeRatingScreen* FeRatingScreen::Create(float* rating, FeDelegate done, float minimum) {
  auto* screen = new FeRatingScreen(LoadScreenMovie("FeOnlineRating.gfx"));
  // Paired with the release in the destructor; without it a destroyed screen would stay registered
  // for input.
  ScaleformGFxManager::RequestInputFocus(1, screen, __FILE__, __LINE__);
  screen->rating_ = rating;
  // The caller's value is clamped before it is shown, so 7.0 becomes 5.0 in the caller's own
  // float.
  if (rating != nullptr) {
    *rating = std::min(kMaxRating, std::max(0.0f, *rating));
    screen->Invoke("_root.ShowFull");
    screen->Invoke("_root.SetStarRating", "%f", {MovieValue::Number(*rating)});
  } else {
    screen->Invoke("_root.ShowSmall");
  }
  screen->minimum_ = minimum;
  screen->done_ = done;
  return screen;
}

FeRatingScreen::~FeRatingScreen() { ScaleformGFxManager::ReleaseInputFocus(this); }

void FeRatingScreen::SetButton(const char* id, const char* labelKey, const char* inputButton) {
  const std::string button(id);
  // The label is looked up here and sent as text, while the input button goes to the movie by
  // name.
  Invoke("_root.SetButton", "%ls %ls %s",
         {MovieValue::Wide(std::u16string(button.begin(), button.end())), MovieValue::Wide(KeyText(labelKey)),
          MovieValue::String(inputButton)});
}

void FeRatingScreen::Step(float delta) {
  // In the small form there is no float to write to, so star events end here.
  if (rating_ == nullptr) return;
  *rating_ = std::min(kMaxRating, std::max(minimum_, *rating_ + delta));
  Invoke("_root.SetStarRating", "%f", {MovieValue::Number(*rating_)});
}

// Each ending button calls its owner's callback and then the done callback,
// which may destroy the screen: nothing of it is touched after.
void FeRatingScreen::Continue() {
  // Copied to the stack so that done can still be called if next() has already destroyed the
  // screen. The order matters: next records the choice that the done callback acts on.
  const FeDelegate done = done_;
  next();
  done();
}
void FeRatingScreen::Back() {
  const FeDelegate done = done_;
  back();
  done();
}
// Does not end the screen, so done is not called and the player can press it again.
void FeRatingScreen::Favourite() { favourite(); }
void FeRatingScreen::Report() {
  const FeDelegate done = done_;
  report();
  done();
}
void FeRatingScreen::More() {
  const FeDelegate done = done_;
  more();
  done();
}

// ---- Report selector ----

int32_t FeOnlineReportSelector::ReasonCode(int32_t index) {
  // Indexed by the shown position: position 1 sends 4, position 12 sends 3. The order must match
  // the numbered reason texts that ShowReason picks.
  static const int32_t kCodes[kReasons] = {0, 4, 7, 10, 5, 8, 11, 6, 12, 9, 1, 2, 3};
  return index >= 0 && index < kReasons ? kCodes[index] : -1;
}

FeOnlineReportSelector::FeOnlineReportSelector(MovieSlot* slot)
    : FeScreen(slot, std::begin(kSelectorEvents), std::end(kSelectorEvents), "_root.screen") {}

FeOnlineReportSelector* FeOnlineReportSelector::Create(const OnlineItemHandle& item, FeDelegate back,
                                                       FeDelegate done, FeDelegate failure) {
  auto* screen = new FeOnlineReportSelector(LoadScreenMovie("FeOnlineReportSelector.gfx"));
  // Copies the handle but not its locker type name, so that string has to outlive the selector.
  screen->item_ = item;
  screen->back_ = back;
  screen->done_ = done;
  screen->failure_ = failure;
  screen->ShowReason();
  return screen;
}

void FeOnlineReportSelector::ShowReason() {
  // The text keys count from 1: index 0 shows key 1 and index 12 shows key 13.
  const std::string key = "$GUI_ONLINE_REPORT_TYPE_" + std::to_string(index_ + 1);
  Invoke("_root.screen.setText", "%s", {MovieValue::String(key)});
}

void FeOnlineReportSelector::Step(int32_t delta) {
  // Adding kReasons keeps the sum from going negative, as % would keep the sign: 0 - 1 + 13 gives
  // 12, and 12 + 1 + 13 = 26 wraps to 0.
  index_ = (index_ + delta + kReasons) % kReasons;
  ShowReason();
}

void FeOnlineReportSelector::Accept() {
  Delegate<int32_t> filed;
  filed.fn = &OnFiled;
  filed.context = this;
  ZanvilLocker* locker = ZanvilLocker::sInstance;
  // A missing store or a start that fails calls failure_ at once; otherwise OnFiled brings the
  // answer.
  if (locker == nullptr ||
      locker->ReportContent(OnlineItemLockerType(item_), item_.contentId, ReasonCode(index_), filed) != 0)
    failure_();
}

void FeOnlineReportSelector::OnFiled(void* self, int32_t status) {
  auto* selector = static_cast<FeOnlineReportSelector*>(self);
  if (status != 0) {
    selector->failure_();
  } else {
    selector->done_();
  }
}

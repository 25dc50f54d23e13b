/*
 * Runs three registration screens, each drawn by a movie and answered through delegates. A screen
 * hands its event table to FeScreen, and the handlers in that table turn a movie event into a call
 * on the screen. The screen then updates its members, pushes new values back with Invoke or
 * reports through a delegate. The account form lends its own UTF-16 buffers to the virtual
 * keyboard, so it must outlive the keyboard or close it. Text becomes 8-bit only when the form is
 * submitted.
 */
#include "online/login/account_screens.h"

#include <string.h>

#include <cstring>
#include <iterator>
#include <string>

#include "frontend/strings/string_manager.h"
#include "frontend/textinput/virtual_keyboard.h"

namespace {

// True only when the final argument is a bool holding true; the handlers below then ignore the
// event. With no arguments, or a last one of another type, the result is false and the event is
// acted on.
bool LastArgumentSet(const MovieValue* args, int32_t count) {
  return count > 0 && args[count - 1].IsBool() && args[count - 1].b;
}

// ---- Date of birth ----

FeOnlineDob* Dob(FeScreen* s) { return static_cast<FeOnlineDob*>(s); }

// One handler per field and direction, so the table needs no argument parsing: OnDobStep<1, -1>
// becomes Step("Month", -1).
template <int kField, int kDelta>
void OnDobStep(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  static const char* const kFields[] = {"Year", "Month", "Day"};
  if (!LastArgumentSet(a, n)) Dob(s)->Step(kFields[kField], kDelta);
}
void OnDobContinue(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Dob(s)->Continue();
}
void OnDobBack(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Dob(s)->Back();
}

const FeScreenEvent kDobEvents[] = {
    {"YearDecrement", &OnDobStep<0, -1>},  {"YearIncrement", &OnDobStep<0, 1>},
    {"MonthDecrement", &OnDobStep<1, -1>}, {"MonthIncrement", &OnDobStep<1, 1>},
    {"DayDecrement", &OnDobStep<2, -1>},   {"DayIncrement", &OnDobStep<2, 1>},
    {"Continue", &OnDobContinue},          {"Back", &OnDobBack},
};

// Jumps to the opposite end instead of carrying the excess over, which suits steps of one: for
// months, 0 gives 12 and 13 gives 1, but 15 would also give 1.
int32_t Wrap(int32_t value, int32_t low, int32_t high) {
  if (value < low) return high;
  if (value > high) return low;
  return value;
}

// ---- Message ----

void OnMessageAccept(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) static_cast<FeOnlineMessage*>(s)->Accept();
}
void OnMessageBack(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) static_cast<FeOnlineMessage*>(s)->Back();
}
const FeScreenEvent kMessageEvents[] = {{"Accept", &OnMessageAccept}, {"Back", &OnMessageBack}};

// A null or empty key and a failed lookup all give an empty string, so callers can pass the result
// on unchecked. Longer texts are cut to 256 UTF-16 units.
std::u16string KeyText(const char* key) {
  if (key == nullptr || key[0] == '\0') return u"";
  const char16_t* text = StringManager::Lookup(key);
  std::u16string out = text != nullptr ? text : u"";
  if (out.size() > 256) out.resize(256);
  return out;
}

// Title and button labels are always string keys. The body is a key only with bodyIsKey; otherwise
// it is 8-bit text that goes to the movie as it stands, with null shown as empty, and skips the
// cut in KeyText.
FeOnlineMessage* ShowScrolled(const char* title, const char* body, bool bodyIsKey, const char* acceptKey,
                              const char* backKey, FeDelegate accept, FeDelegate back) {
  FeOnlineMessage* screen = FeOnlineMessage::Create("FeOnlineScrolled.gfx", accept, back, true);
  screen->Invoke("_root.setTitle", "%ls", {MovieValue::Wide(KeyText(title))});
  if (bodyIsKey) {
    screen->Invoke("_root.setBody", "%ls", {MovieValue::Wide(KeyText(body))});
  } else {
    screen->Invoke("_root.setBody", "%s", {MovieValue::String(body != nullptr ? body : "")});
  }
  screen->Invoke("_root.setAccept", "%ls", {MovieValue::Wide(KeyText(acceptKey))});
  screen->Invoke("_root.setBack", "%ls", {MovieValue::Wide(KeyText(backKey))});
  return screen;
}

// ---- Account form ----

FeOnlineCreateAccount* Account(FeScreen* s) { return static_cast<FeOnlineCreateAccount*>(s); }
template <int kField>
void OnAccountEdit(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Account(s)->Edit(kField);
}
void OnContact(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Account(s)->ToggleContact();
}
void OnShare(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Account(s)->ToggleShare();
}
void OnAccountContinue(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Account(s)->Continue();
}
void OnAccountBack(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Account(s)->Back();
}
const FeScreenEvent kAccountEvents[] = {
    {"Nickname", &OnAccountEdit<0>}, {"Username", &OnAccountEdit<1>}, {"Password", &OnAccountEdit<2>},
    {"Contact", &OnContact},         {"Share", &OnShare},             {"Continue", &OnAccountContinue},
    {"Back", &OnAccountBack},
};

// Indexed by field number: 0 nickname, 1 user name, 2 password. The handler table above and the
// arrays in Edit and OnTyped use the same order, so they must change together.
const char* const kFieldMethods[] = {"_root.screen.setNickname", "_root.screen.setUsername",
                                     "_root.screen.setPassword"};

// Copies at most units - 1 characters and always terminates, so units must be at least 1; null
// gives an empty text.
void Widen(const char* text, char16_t* out, size_t units) {
  size_t i = 0;
  for (; text != nullptr && text[i] != '\0' && i + 1 < units; ++i) {
    // The step through unsigned char prevents sign extension where char is signed: byte 0xE9
    // becomes 0x00E9, not 0xFFE9.
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
  }
  out[i] = 0;
}

// Reverses Widen for units up to 0xFF. On false the output is left unterminated, so the caller
// must not read it.
bool Narrow(const char16_t* text, char* out, size_t bytes) {
  size_t i = 0;
  for (; text[i] != 0 && i + 1 < bytes; ++i) {
    if (text[i] > 0xFF) return false;
    out[i] = static_cast<char>(static_cast<unsigned char>(text[i]));
  }
  out[i] = '\0';
  return true;
}

}  // namespace

// ---- Date of birth ----

FeOnlineDob::FeOnlineDob(MovieSlot* slot) : FeScreen(slot, std::begin(kDobEvents), std::end(kDobEvents)) {}

FeOnlineDob* FeOnlineDob::Create(FeResultDelegate next, FeDelegate back) {
  auto* screen = new FeOnlineDob(LoadScreenMovie("FeOnlineDob.gfx"));
  screen->next_ = next;
  screen->back_ = back;
  screen->Invoke("_root.setYear", "%d", {MovieValue::Number(screen->year_)});
  screen->Invoke("_root.setMonth", "%d", {MovieValue::Number(screen->month_)});
  screen->Invoke("_root.setDay", "%d", {MovieValue::Number(screen->day_)});
  return screen;
}

// 2010-01-01 packs as 0x010107DA: 0x07DA is the year, then month 1 and day 1. A day of at most 31
// keeps the top bit clear, so the cast to int32_t in Continue stays positive.
uint32_t FeOnlineDob::Pack(int32_t year, int32_t month, int32_t day) {
  return (static_cast<uint32_t>(year) & 0xFFFF) | ((static_cast<uint32_t>(month) & 0xFF) << 16) |
         ((static_cast<uint32_t>(day) & 0xFF) << 24);
}

void FeOnlineDob::Step(const char* field, int32_t delta) {
  if (std::strcmp(field, "Year") == 0) {
    year_ = Wrap(year_ + delta, 1900, 2100);
    Invoke("_root.setYear", "%d", {MovieValue::Number(year_)});
  } else if (std::strcmp(field, "Month") == 0) {
    month_ = Wrap(month_ + delta, 1, 12);
    Invoke("_root.setMonth", "%d", {MovieValue::Number(month_)});
  } else {
    // Any name other than Year or Month lands here. The day is not tied to the month, so changing
    // the month never alters it.
    day_ = Wrap(day_ + delta, 1, 31);
    Invoke("_root.setDay", "%d", {MovieValue::Number(day_)});
  }
}

// ---- Message ----

FeOnlineMessage::FeOnlineMessage(MovieSlot* slot)
    : FeScreen(slot, std::begin(kMessageEvents), std::end(kMessageEvents)) {}

FeOnlineMessage* FeOnlineMessage::Create(const char* movie, FeDelegate accept, FeDelegate back, bool takeFocus) {
  auto* screen = new FeOnlineMessage(LoadScreenMovie(movie));
  screen->accept_ = accept;
  screen->back_ = back;
  if (takeFocus) {
    ScaleformGFxManager::RequestInputFocus(1, screen, __FILE__, __LINE__);
    screen->focusHeld_ = true;
  }
  return screen;
}

// Covers a screen destroyed without an answer; after Accept or Back the focus is already released
// and this does nothing.
FeOnlineMessage::~FeOnlineMessage() { ReleaseFocus(); }

void FeOnlineMessage::ReleaseFocus() {
  if (!focusHeld_) return;
  focusHeld_ = false;
  ScaleformGFxManager::ReleaseInputFocus(this);
}

void FeOnlineMessage::Accept() {
  // Focus goes back before the delegate runs, so whatever the delegate opens next does not find
  // this screen still holding it. The delegate call comes last, and no member is used after it.
  ReleaseFocus();
  accept_();
}

void FeOnlineMessage::Back() {
  ReleaseFocus();
  back_();
}

FeOnlineMessage* ShowTermsOfServiceScreen(const char* text, FeDelegate accept, FeDelegate back) {
  return ShowScrolled("$GUI_ONLINE_REGISTRATION_TERMS_OF_SERVICE", text, false, "$GUI_ONLINE_ACCEPT",
                      "$GUI_ONLINE_CANCEL", accept, back);
}

FeOnlineMessage* ShowPrivacyScreen(const char* text, FeDelegate accept, FeDelegate back) {
  return ShowScrolled("$GUI_ONLINE_REGISTRATION_PRIVACY", text, false, "$GUI_ONLINE_ACCEPT", "$GUI_ONLINE_CANCEL",
                      accept, back);
}

FeOnlineMessage* ShowOnlineServiceMessage(const char* message, FeDelegate accept) {
  return ShowScrolled("$GUI_ONLINE_REGISTRATION_SERVICE_MESSAGE", message, false, "$GUI_ONLINE_ACCEPT", "", accept,
                      {});
}

// Unlike the other scrolled screens, the body here is a string key, hence the true.
FeOnlineMessage* ShowRulesScreen(FeDelegate accept) {
  return ShowScrolled("$GUI_ONLINE_REGISTRATION_DONT_HARM_QV", "$GUI_ONLINE_RULES", true, "$GUI_ONLINE_ACCEPT", "",
                      accept, {});
}

// ---- Account form ----

FeOnlineCreateAccount::FeOnlineCreateAccount(MovieSlot* slot)
    : FeScreen(slot, std::begin(kAccountEvents), std::end(kAccountEvents)) {}

FeOnlineCreateAccount* FeOnlineCreateAccount::Create(const char* nickname, const char* userName,
                                                     const char* password, FeOnlineAccountDelegate next,
                                                     FeDelegate back) {
  auto* form = new FeOnlineCreateAccount(LoadScreenMovie("FeOnlineCreateAccount.gfx"));
  Widen(nickname, form->nickname_, kNicknameUnits);
  Widen(userName, form->userName_, kUserNameUnits);
  Widen(password, form->password_, kPasswordUnits);
  form->Invoke(kFieldMethods[0], "%s", {MovieValue::String(nickname != nullptr ? nickname : "")});
  form->Invoke(kFieldMethods[1], "%s", {MovieValue::String(userName != nullptr ? userName : "")});
  // The password shows as asterisks only.
  form->Invoke(kFieldMethods[2], "%s",
               {MovieValue::String(std::string(password != nullptr ? std::strlen(password) : 0, '*'))});
  // Both answers start at 0 in the movie to match contact_ and share_, which start false.
  form->Invoke("_root.screen.setContact", "%d", {MovieValue::Number(0)});
  form->Invoke("_root.screen.setShare", "%d", {MovieValue::Number(0)});
  form->next_ = next;
  form->back_ = back;
  return form;
}

FeOnlineCreateAccount::~FeOnlineCreateAccount() {
  // An open keyboard still points at this form's buffer and has the form as callback context, so
  // it must not outlive the form.
  if (keyboardOpen_ && FeKeyboardInput::Current() != nullptr) FeKeyboardInput::Close();
  // explicit_bzero is used because a plain memset just before the object dies may be optimized
  // away.
  explicit_bzero(password_, sizeof(password_));
}

void FeOnlineCreateAccount::Edit(int32_t field) {
  static const char* const kPrompts[] = {"$GUI_ONLINE_ENTER_NICKNAME", "$GUI_ONLINE_ENTER_USERNAME",
                                         "$GUI_ONLINE_ENTER_PASSWORD"};
  char16_t* buffers[] = {nickname_, userName_, password_};
  const int32_t capacities[] = {kNicknameUnits, kUserNameUnits, kPasswordUnits};
  // An unknown field is dropped before any state changes or any array is indexed.
  if (field < 0 || field > 2) return;
  keyboardOpen_ = true;
  // OnTyped receives only the form pointer and relies on this to know which field to redraw.
  editing_ = field;
  FeKeyboardInput::Open(kPrompts[field], buffers[field], capacities[field], FeKeyboardInput::ValidateDelegate(),
                        {&OnKeyboardCancelled, this}, field == 2);
  FeKeyboardInput::SetSuccess({&OnTyped, this});
  FeKeyboardInput::SetMinimumLength(2);
}

void FeOnlineCreateAccount::OnTyped(void* self) {
  auto* form = static_cast<FeOnlineCreateAccount*>(self);
  form->keyboardOpen_ = false;
  // A close requested during typing takes effect here: the form leaves without redrawing, and
  // returns at once because the back delegate may end its life.
  if (form->closePending_) {
    form->back_();
    return;
  }
  const char16_t* texts[] = {form->nickname_, form->userName_, form->password_};
  std::u16string shown = texts[form->editing_];
  // The movie gets one asterisk per unit typed, never the password itself.
  if (form->editing_ == 2) shown.assign(shown.size(), u'*');
  form->Invoke(kFieldMethods[form->editing_], "%ls", {MovieValue::Wide(shown)});
}

void FeOnlineCreateAccount::OnKeyboardCancelled(void* self) {
  auto* form = static_cast<FeOnlineCreateAccount*>(self);
  form->keyboardOpen_ = false;
  // Cancelling leaves the movie's text as it was; only a pending close needs action.
  if (form->closePending_) form->back_();
}

void FeOnlineCreateAccount::ToggleContact() {
  contact_ = !contact_;
  Invoke("_root.screen.setContact", "%d", {MovieValue::Number(contact_ ? 1 : 0)});
}

void FeOnlineCreateAccount::ToggleShare() {
  share_ = !share_;
  Invoke("_root.screen.setShare", "%d", {MovieValue::Number(share_ ? 1 : 0)});
}

void FeOnlineCreateAccount::Continue() {
  // Each buffer is larger than its source (20 against 17 units, 72 against 65, 264 against 257),
  // so Narrow never cuts a text here.
  char nickname[20];
  char password[72];
  char userName[264];
  FeOnlineAccountAnswer answer;
  answer.contact = contact_;
  answer.share = share_;
  if (Narrow(nickname_, nickname, sizeof(nickname)) && Narrow(userName_, userName, sizeof(userName)) &&
      Narrow(password_, password, sizeof(password))) {
    // These point into this call's stack buffers, so the receiver must copy what it wants to keep
    // before returning.
    answer.nickname = nickname;
    answer.userName = userName;
    answer.password = password;
  } else {
    // One refused text withholds all three: even if the nickname converted, its pointer stays
    // null.
    answer.refusedCharacters = true;
  }
  // Calls through a local copy and touches only locals afterwards, so the receiver may destroy the
  // form during the call.
  const FeOnlineAccountDelegate next = next_;
  if (next.function != nullptr) next.function(next.context, answer);
  // Must follow the callback, which reads the password from this buffer.
  explicit_bzero(password, sizeof(password));
}

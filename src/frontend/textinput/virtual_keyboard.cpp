/*
 * Runs an on-screen keyboard that edits the caller's zero-terminated buffer in place, and the flow
 * that opens it, checks the result and shows it again if the text is refused. Input arrives by two
 * ways, events from the keyboard's movie and physical keys read by a task once per update, and
 * both end in the same editing methods. Accept or Cancel starts the closing, Outro calls the
 * matching delegate, and the flow then releases the screen before passing control to the caller.
 * One static holder keeps the request, so the keyboard can be rebuilt after a dialog.
 */
#include "frontend/textinput/virtual_keyboard.h"

#include <cstring>
#include <string>
#include <vector>

#include "framework/input/events/input_system.h"
#include "framework/locale/locale.h"
#include "frontend/dialogs/dialog.h"
#include "frontend/strings/string_manager.h"
#include "frontend/tasks/task_handler.h"

namespace {

constexpr const char* kMovie = "FeTextInput.gfx";
constexpr int32_t kFocusLevel = 2;

// Key pages: lower case, upper case and the page's label. Zero characters
// stand for keys without a letter (they insert nothing).
struct KeyPage {
  // One unit more than there are keys, for the terminating zero. The '@' sits at index 26 in each
  // row, so that key stays in place when the page or case changes.
  char16_t lower[FeVirtualKeyboard::kKeysPerPage + 1];
  char16_t upper[FeVirtualKeyboard::kKeysPerPage + 1];
  const char16_t* label;
};

const KeyPage kPages[3] = {
    {u"abcdefghijklmnopqrstuvwxyz@", u"ABCDEFGHIJKLMNOPQRSTUVWXYZ@", u"a/A"},
    {u"\u00e0\u00e1\u00e4\u00e2\u00e5\u00e7\u00e8\u00e9\u00eb\u00ea\u00ec\u00ed\u00ef\u00ee\u00f1\u00f2\u00f3"
     u"\u00f6\u00f4\u00f9\u00fa\u00fb\u00fc\u00e6\u00f8\u00df@",
     u"\u00c0\u00c1\u00c4\u00c2\u00c5\u00c7\u00c8\u00c9\u00cb\u00ca\u00cc\u00cd\u00cf\u00ce\u00d1\u00d2\u00d3"
     u"\u00d6\u00d4\u00d9\u00da\u00db\u00dc\u00c6\u00d8\u00df@",
     u"\u00e0/\u00c0"},
    {{u'\u0105', u'\u0119', u'\u00f3', u'\u0107', u'\u0142', u'\u0144', u'\u015b', u'\u017a', u'\u017c', 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u'@', 0},
     {u'\u0104', u'\u0118', u'\u00d3', u'\u0106', u'\u0141', u'\u0143', u'\u015a', u'\u0179', u'\u017b', 0, 0, 0,
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, u'@', 0},
     u"\u0105/\u0104"},
};

FeVirtualKeyboard* g_keyboard = nullptr;

bool CallMovie(const FeScreen* screen, const char* path, const std::vector<MovieValue>& args) {
  // A keyboard without a movie answers false here; the callers ignore that, so editing works
  // without a picture.
  return screen->HasMovie() && InvokeMovieArgs(screen->GetMovieSlot(), path, args);
}

// The cast holds because kEvents is registered by the FeVirtualKeyboard constructor alone.
FeVirtualKeyboard* Self(FeScreen* screen) { return static_cast<FeVirtualKeyboard*>(screen); }
// Every handler ignores a call whose last argument is set (a repeat of the
// movie's own).
bool LastArgumentSet(const MovieValue* args, int32_t count) {
  if (count <= 0) return false;
  const MovieValue& last = args[count - 1];
  // A last argument that is not a boolean counts as not set, as does an empty list.
  return last.IsBool() && last.b;
}

void OnSwitch(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Self(s)->SwitchPage();
}
void OnShift(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Self(s)->Shift();
}
void OnBackSpace(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Self(s)->DeleteBeforeCaret();
}
void OnComplete(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Self(s)->Accept();
}
void OnKeyNumber(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  // Asking for exactly one argument does the work of the repeat check here: a number followed by a
  // flag makes n 2 and is dropped.
  if (n == 1 && a[0].IsNumber()) Self(s)->PressKey(static_cast<int32_t>(a[0].number));
}
void OnSpace(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Self(s)->Insert(u' ');
}
void OnCanceled(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Self(s)->Cancel();
}
void OnOutro(FeScreen* s, MovieValue*, const MovieValue* a, int32_t n) {
  if (!LastArgumentSet(a, n)) Self(s)->Outro();
}

const FeScreenEvent kEvents[] = {
    {"SwitchKeyboard", &OnSwitch}, {"ShiftKeyboard", &OnShift},  {"BackSpace", &OnBackSpace},
    {"Complete", &OnComplete},     {"PassKeyNumber", &OnKeyNumber}, {"SpaceBar", &OnSpace},
    {"Canceled", &OnCanceled},     {"Outro", &OnOutro},
};

}  // namespace

// Reads the physical keyboard for the open keyboard; it ends when the
// keyboard marks it finished.
class FeVirtualKeyboardTask final : public Presentation::Task {
 public:
  explicit FeVirtualKeyboardTask(FeVirtualKeyboard* keyboard) : keyboard_(keyboard) {}
  ~FeVirtualKeyboardTask() override {
    // Keeps the keyboard from calling Detach on a destroyed task when the handler ends the task
    // first. After a Detach keyboard_ is null and there is nothing to clear.
    if (keyboard_ != nullptr && keyboard_->task_ == this) keyboard_->task_ = nullptr;
  }
  bool Update() override {
    if (finished || keyboard_ == nullptr) return true;
    PlimInputSystem* input = PlimInputSystem::Instance();
    if (input == nullptr || input->queue == nullptr || input->busy) return false;
    // Marks the queue as being read while keys are handled, so another reader that respects the
    // flag, started by one of those keys, leaves the events alone.
    input->busy = true;
    const int32_t count = input->count < PlimInputSystem::kQueueSize ? input->count : PlimInputSystem::kQueueSize;
    int32_t i = input->read_index < 0 ? 0 : input->read_index;
    // Enter makes the keyboard detach this task from inside OnKey, which nulls keyboard_. The test
    // of finished must stop the loop before the next event would use it.
    for (; i < count && !finished; ++i) {
      const InputEvent& e = input->queue[i];
      if (e.type != kInputEventPressed || e.device == nullptr || e.device->kind != kDeviceKeyboard) continue;
      keyboard_->OnKey(e.virtual_key, static_cast<char16_t>(e.text[0]));
    }
    // The index already stands past the key that ended the loop, so that key is not read a second
    // time; events behind it stay unread.
    input->read_index = i;
    input->busy = false;
    // True right after an Enter, so the handler ends the task in the same walk.
    return finished;
  }
  void Detach() {
    // The task stays listed until the handler's walk reaches it, possibly after the keyboard is
    // gone, so the pointer is dropped now.
    keyboard_ = nullptr;
    finished = true;
  }

 private:
  FeVirtualKeyboard* keyboard_;
};

FeVirtualKeyboard::FeVirtualKeyboard(MovieSlot* slot)
    : FeScreen(slot, std::begin(kEvents), std::end(kEvents)) {}

FeVirtualKeyboard* FeVirtualKeyboard::Create(FeDelegate cancel, char16_t* buffer, int32_t capacity,
                                             const char16_t* title, bool password, FeDelegate accept) {
  auto* keyboard = new FeVirtualKeyboard(LoadScreenMovie(kMovie));
  ScaleformGFxManager::RequestInputFocus(kFocusLevel, keyboard, __FILE__, __LINE__);
  // Null when the handler, its heap or its list has no room for the task, so each later use of
  // task_ tests for that.
  keyboard->task_ = Presentation::TaskHandler::Create<FeVirtualKeyboardTask>("Task_VirtualKeyboard", keyboard);
  keyboard->buffer_ = buffer;
  // The capacity counts the terminating zero. Zero capacity, also used for a null buffer, makes
  // Insert refuse all characters.
  keyboard->capacity_ = buffer != nullptr && capacity > 0 ? capacity : 0;
  const char* language = Locale::sInstance != nullptr ? Locale::sInstance->GetLanguageCode() : nullptr;
  // The third page can be reached with these two language codes; without a locale or a code there
  // are two pages.
  keyboard->pageCount_ =
      language != nullptr && (std::strcmp(language, "PL-PL") == 0 || std::strcmp(language, "RU-RU") == 0) ? 3 : 2;
  keyboard->password_ = password;
  int32_t length = -1;
  // The search for the end of the existing text stays within the capacity: four units holding
  // "abcd" and no zero leave length at -1.
  for (int32_t i = 0; i < keyboard->capacity_; ++i) {
    if (buffer[i] == 0) {
      length = i;
      break;
    }
  }
  if (length < 0) {
    // No terminator where the caller said the buffer ends: nothing in it is
    // trusted.
    if (keyboard->capacity_ > 0) buffer[0] = 0;
    length = 0;
  }
  if (length > kMaxLength) {
    length = kMaxLength;
    buffer[length] = 0;
  }
  keyboard->length_ = length;
  keyboard->ApplyKeyMap();
  CallMovie(keyboard, "_root.screen.SetTitle", {MovieValue::Wide(title != nullptr ? title : u"")});
  keyboard->Refresh();
  keyboard->cancel_ = cancel;
  keyboard->accept_ = accept;
  g_keyboard = keyboard;
  return keyboard;
}

FeVirtualKeyboard::~FeVirtualKeyboard() {
  ScaleformGFxManager::ReleaseInputFocus(this);
  // Still set when the keyboard is destroyed without Accept or Cancel; the task would otherwise go
  // on using it.
  if (task_ != nullptr) task_->Detach();
  if (g_keyboard == this) g_keyboard = nullptr;
}

void FeVirtualKeyboard::ApplyKeyMap() {
  const KeyPage& page = kPages[page_];
  // keyMap_ points at the table itself, where empty keys stay zero. The spaces go into the movie's
  // copy alone, so pressing an empty key does not type a space.
  keyMap_ = lowerCase_ ? page.lower : page.upper;
  // The movie gets the key string with its empty keys as spaces.
  std::u16string keys(keyMap_, kKeysPerPage);
  for (char16_t& c : keys) {
    if (c == 0) c = u' ';
  }
  CallMovie(this, "_root.screen.setKeyMap", {MovieValue::Wide(keys), MovieValue::Wide(page.label)});
}

void FeVirtualKeyboard::Refresh() {
  // A password is shown as one star per character; the buffer keeps the real text.
  std::u16string shown = password_ ? std::u16string(static_cast<size_t>(length_), u'*')
                                   : std::u16string(buffer_ != nullptr ? buffer_ : u"", static_cast<size_t>(length_));
  CallMovie(this, "_root.screen.SetTextBox", {MovieValue::Wide(shown)});
}

void FeVirtualKeyboard::Insert(char16_t c) {
  if (closing_ || buffer_ == nullptr) return;
  if (c >= 32 && c != 0x7F && length_ < capacity_ - 1 && length_ < kMaxLength) {
    // caret_ counts the characters to the right of the caret, so 0 is the end of the text.
    // Inserting x into "abc" with caret_ at 1 gives at 2 and the text "abxc"; caret_ needs no
    // change, as the c is still the one character behind it.
    const int32_t at = length_ - caret_;
    // Copies from the end downwards, so no character is overwritten before it has moved.
    for (int32_t i = length_; i > at; --i) buffer_[i] = buffer_[i - 1];
    buffer_[at] = c;
    ++length_;
    buffer_[length_] = 0;
  }
  Refresh();
}

void FeVirtualKeyboard::DeleteBeforeCaret() {
  // With caret_ equal to length_ the caret stands before the first character and there is nothing
  // to delete.
  if (closing_ || length_ == 0 || caret_ >= length_) return;
  // The reverse of Insert: "abxc" with caret_ at 1 gives at 2, which removes the x. The test above
  // also keeps caret_ from exceeding the shortened length.
  const int32_t at = length_ - caret_ - 1;
  for (int32_t i = at; i < length_; ++i) buffer_[i] = buffer_[i + 1];
  --length_;
  buffer_[length_] = 0;
  Refresh();
}

void FeVirtualKeyboard::PressKey(int32_t index) {
  if (index < 0 || index >= 10 + kKeysPerPage) return;
  // Indices 0 to 9 are the digit keys and the page's keys follow: on the first page 10 is 'a' and
  // 36 is '@'.
  if (index < 10) {
    Insert(static_cast<char16_t>(u'0' + index));
    return;
  }
  const char16_t c = keyMap_[index - 10];
  if (c != 0) Insert(c);
}

void FeVirtualKeyboard::SwitchPage() {
  // A new page starts in lower case whatever the shift state was.
  lowerCase_ = true;
  page_ = (page_ + 1) % pageCount_;
  ApplyKeyMap();
}

void FeVirtualKeyboard::Shift() {
  lowerCase_ = !lowerCase_;
  ApplyKeyMap();
}

void FeVirtualKeyboard::MoveCaret(int32_t left) {
  // Positive moves left, which raises the count from the right. The limits keep caret_ between 0
  // and length_, as Insert and DeleteBeforeCaret need.
  if (left > 0 && caret_ < length_) {
    ++caret_;
  } else if (left < 0 && caret_ > 0) {
    --caret_;
  } else {
    return;
  }
  CallMovie(this, "_root.screen.ASSetCaretIndex", {MovieValue::Number(caret_)});
}

void FeVirtualKeyboard::OnKey(int32_t virtualKey, char16_t character) {
  switch (virtualKey) {
    case 8:
      DeleteBeforeCaret();
      return;
    case 13:
      Accept();
      return;
    // Space goes by its key code, whatever text came with the event. Other control characters that
    // reach the end of this method are dropped by Insert.
    case 32:
      Insert(u' ');
      return;
    case 37:
      MoveCaret(1);
      return;
    case 39:
      MoveCaret(-1);
      return;
    default:
      break;
  }
  // Keys without a text (shift, arrows up and down) type nothing.
  if (character != 0) Insert(character);
}

void FeVirtualKeyboard::Accept() {
  if (closing_) return;
  // Set before anything else: it blocks further edits and a second Accept or Cancel while the
  // movie hides, and Outro does nothing without it.
  closing_ = true;
  cancelled_ = false;
  // Physical keys stop here, before the hiding begins; the delegate waits for the movie's Outro
  // event.
  if (task_ != nullptr) task_->Detach();
  task_ = nullptr;
  // A keyboard without a movie hears no outro: it ends at once.
  if (!HasMovie() || !Invoke("_root.screen.Hide")) Outro();
}

void FeVirtualKeyboard::Cancel() {
  if (closing_) return;
  closing_ = true;
  // Cancelling empties the caller's buffer, so text that was there before the keyboard opened is
  // not restored.
  if (buffer_ != nullptr && capacity_ > 0) buffer_[0] = 0;
  length_ = 0;
  cancelled_ = true;
  if (task_ != nullptr) task_->Detach();
  task_ = nullptr;
  if (!HasMovie() || !Invoke("_root.screen.Hide")) Outro();
}

void FeVirtualKeyboard::Outro() {
  if (!closing_) return;
  // The delegate is copied and the members cleared first, so a repeated Outro does not call it
  // again. The call may release this keyboard, so no member is used after it.
  const FeDelegate done = cancelled_ ? cancel_ : accept_;
  cancel_ = FeDelegate{};
  accept_ = FeDelegate{};
  done();
}

// ---- The text-input flow ----

namespace {

// The one request of the flow, kept outside the keyboard because a refused text closes the
// keyboard and opens a new one with the same settings.
struct InputHolder {
  FeScreenSlot slot{nullptr, 2, 2};
  FeDelegate accept;  // the caller's validate delegate
  FeDelegate cancel;
  FeDelegate success;
  char16_t title[35] = {};
  char16_t* buffer = nullptr;
  uint32_t minimum = 0;
  int32_t capacity = 0;
  bool password = false;
};

InputHolder& Holder() {
  static InputHolder holder;
  return holder;
}

void CloseKeyboard() {
  InputHolder& h = Holder();
  if (h.slot.screen != nullptr) ReleaseScreen(&h.slot.screen);
}

void OnKeyboardAccept(void*) {
  CloseKeyboard();
  // Copied out before the call, since the delegate may open the next input and overwrite the
  // holder.
  const FeDelegate next = Holder().accept;
  next();
}

void OnKeyboardCancel(void*) {
  CloseKeyboard();
  const FeDelegate next = Holder().cancel;
  next();
}

void ShowKeyboard() {
  InputHolder& h = Holder();
  CloseKeyboard();
  // The buffer still holds the accepted text when this follows a refused one, so the user goes on
  // editing it.
  FeVirtualKeyboard* keyboard = FeVirtualKeyboard::Create({&OnKeyboardCancel, nullptr}, h.buffer, h.capacity,
                                                          h.title, h.password, {&OnKeyboardAccept, nullptr});
  FeScreenSlot::Show(&h.slot, keyboard);
}

// The dialog's answer does not matter; closing it brings the keyboard back.
void OnMinimumDialog(void*, int32_t) { ShowKeyboard(); }

void Validate(void*) {
  InputHolder& h = Holder();
  uint32_t length = 0;
  bool visible = false;
  for (const char16_t* p = h.buffer; p != nullptr && *p != 0; ++p) {
    ++length;
    if (*p != u' ' && *p != u'\t') visible = true;
  }
  // Spaces count towards the length but do not suffice. With a minimum of 3, "ab" is too short,
  // three spaces get the text about spaces, and "abc" succeeds. With a minimum of 0 an empty text
  // also gets the text about spaces.
  if (length >= h.minimum && visible) {
    h.success();
    return;
  }
  DialogOptions options;
  options.focusLevel = 2;
  const char* text = length < h.minimum ? "$GUI_KEYBOARD_MINIMUM_TEXT" : "$GUI_SNAPSHOT_ERROR_SPACES";
  ShowDialog({&OnMinimumDialog, nullptr}, {"$GUI_KEYBOARD_MINIMUM_TITLE", text, "$GUI_OK"}, options);
}

}  // namespace

FeVirtualKeyboard* FeKeyboardInput::Open(const char* prompt, char16_t* buffer, int32_t capacity,
                                         FeDelegate validate, FeDelegate cancel, bool password) {
  InputHolder& h = Holder();
  std::u16string title;
  if (prompt != nullptr) {
    // "$KEY" is looked up and leaves the title empty if not found, "$$5" becomes the literal "$5",
    // and a prompt without a dollar sign is used as it is.
    if (prompt[0] == '$' && prompt[1] != '$') {
      const char16_t* found = StringManager::Lookup(prompt);
      if (found != nullptr) title = found;
    } else {
      for (const char* p = prompt[0] == '$' ? prompt + 1 : prompt; *p != 0; ++p) {
        // Going through unsigned char keeps bytes of 0x80 and above from being sign-extended: 0xE9
        // becomes 0x00E9, not 0xFFE9.
        title.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
      }
    }
  }
  // 34 of the 35 units; copy writes no terminator, so the last one must stay the zero set by
  // memset.
  const size_t room = sizeof(h.title) / sizeof(h.title[0]) - 1;
  if (title.size() > room) title.resize(room);
  std::memset(h.title, 0, sizeof(h.title));
  title.copy(h.title, title.size());
  h.accept = validate;
  h.cancel = cancel;
  h.capacity = capacity;
  h.password = password;
  h.buffer = buffer;
  // Open clears the minimum and the success delegate, so callers must set both after Open, not
  // before.
  h.minimum = 0;
  h.success = FeDelegate{};
  ShowKeyboard();
  return Current();
}

// Meant to be passed to Open as its validate delegate; with another one the minimum and the
// success delegate are not consulted.
FeDelegate FeKeyboardInput::ValidateDelegate() { return {&Validate, nullptr}; }
void FeKeyboardInput::SetSuccess(FeDelegate success) { Holder().success = success; }
void FeKeyboardInput::SetMinimumLength(uint32_t minimum) { Holder().minimum = minimum; }
FeVirtualKeyboard* FeKeyboardInput::Current() { return g_keyboard; }
// Bypasses Accept and Cancel, so the buffer keeps what was typed.
void FeKeyboardInput::Close() { CloseKeyboard(); }

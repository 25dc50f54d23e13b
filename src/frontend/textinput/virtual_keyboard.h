// The on-screen keyboard ("FeTextInput.gfx") that every online text is typed
// on: e-mail, password, nickname. The movie's keys send a key index (0-9 the
// digits, 10 and up a letter of the current page), the space bar, back
// space, page switch and shift; the physical keyboard types into it as well
// (through the keyboard's task, which reads the frame's input events). The
// caller's wide buffer is edited in place; the caret counts from the end of
// the text (0: after the last character). A password shows as one "*" per
// character.
//
// `FeKeyboardInput` is the small text-input flow over it: a prompt, the
// caller's buffer and capacity, and an optional check (a minimum length and
// not blank only) answered by a one-button dialog that then shows the
// keyboard again on the same buffer.
//
// Accept and cancel first hide the movie; the movie's "Outro" then calls the
// matching delegate, which destroys the keyboard (through the holder), so a
// delegate may open the next keyboard. Cancel empties the caller's buffer.
// One keyboard at a time. Main thread only. Bad input: control characters
// are ignored, characters past the capacity (or past 256) are dropped, and a
// buffer with no terminator within its capacity is emptied.
#ifndef ZANVIL_FRONTEND_TEXTINPUT_VIRTUAL_KEYBOARD_H_
#define ZANVIL_FRONTEND_TEXTINPUT_VIRTUAL_KEYBOARD_H_

#include <cstdint>

#include "frontend/screens/fe_screen.h"

class FeVirtualKeyboardTask;

class FeVirtualKeyboard : public FeScreen {
 public:
  static constexpr int32_t kKeysPerPage = 27;
  static constexpr int32_t kMaxLength = 256;

  static FeVirtualKeyboard* Create(FeDelegate cancel, char16_t* buffer, int32_t capacity, const char16_t* title,
                                   bool password, FeDelegate accept);
  ~FeVirtualKeyboard() override;

  // The movie's events, also callable directly.
  void Insert(char16_t c);
  void DeleteBeforeCaret();
  void PressKey(int32_t index);
  void SwitchPage();
  void Shift();
  void Accept();
  void Cancel();
  void Outro();
  // +1 one place left, -1 one place right.
  void MoveCaret(int32_t left);
  // One keyboard event of the frame (virtual key, its text unit).
  void OnKey(int32_t virtualKey, char16_t character);

  int32_t Length() const { return length_; }
  int32_t Caret() const { return caret_; }
  int32_t Page() const { return page_; }
  int32_t PageCount() const { return pageCount_; }
  bool LowerCase() const { return lowerCase_; }
  bool Closing() const { return closing_; }
  // The current page's key string (27 characters).
  const char16_t* KeyMap() const { return keyMap_; }

 private:
  FeVirtualKeyboard(MovieSlot* slot);
  void ApplyKeyMap();
  void Refresh();

  int32_t page_ = 0;
  int32_t pageCount_ = 2;
  bool lowerCase_ = true;
  bool cancelled_ = false;
  bool closing_ = false;
  int32_t length_ = 0;
  int32_t capacity_ = 0;
  char16_t* buffer_ = nullptr;
  FeDelegate accept_;
  FeDelegate cancel_;
  const char16_t* keyMap_ = nullptr;
  // Cleared by the task when the task handler destroys it first (the
  // handler stops before the screens at shutdown).
  friend class FeVirtualKeyboardTask;
  FeVirtualKeyboardTask* task_ = nullptr;
  bool password_ = false;
  int32_t caret_ = 0;
};

// The text-input flow of the online screens.
class FeKeyboardInput {
 public:
  // prompt: a text key ("$GUI_ONLINE_ENTER_USERNAME") or a literal text (one
  // not beginning with "$", or beginning with "$$"). validate runs on
  // accept (pass FeKeyboardInput::ValidateDelegate() for the checks), cancel
  // on cancel. The capacity counts the terminator.
  static FeVirtualKeyboard* Open(const char* prompt, char16_t* buffer, int32_t capacity, FeDelegate validate,
                                 FeDelegate cancel, bool password);
  // The delegate that checks the text and then calls the success delegate.
  static FeDelegate ValidateDelegate();
  static void SetSuccess(FeDelegate success);
  static void SetMinimumLength(uint32_t minimum);
  static FeVirtualKeyboard* Current();
  // Closes an open keyboard at once (its movie released), calling nothing.
  static void Close();
};

#endif  // ZANVIL_FRONTEND_TEXTINPUT_VIRTUAL_KEYBOARD_H_

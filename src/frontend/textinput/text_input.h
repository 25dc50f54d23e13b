// Text entry over the menus: a prompt, the text typed so far and a caret,
// shown by "FeTextInput.gfx" in its own screen slot above the menus. Keys
// come from the framework input system's event queue, read once per update
// by the entry's presentation task: printable characters are added while
// there is room, Backspace takes the last one back, Enter accepts and
// Escape cancels. Accepting writes the text, zero-terminated, into the
// caller's buffer; either way the entry closes before the caller's
// delegate runs, so the delegate may open another entry.
//
// Keys polled in the update that opens the entry (a click and a key in one
// update) are typed into it; the queue's events are then read, so nothing
// is typed twice.
//
// One entry at a time: opening while one is open cancels the open one
// first (its cancelled delegate runs). Main thread only. Bad input: a null
// buffer or a capacity below 1 opens nothing (null); control characters and
// characters that do not fit are ignored.
#ifndef ZANVIL_FRONTEND_TEXTINPUT_TEXT_INPUT_H_
#define ZANVIL_FRONTEND_TEXTINPUT_TEXT_INPUT_H_

#include <cstdint>
#include <string>

#include "frontend/screens/fe_screen.h"

class FeTextInput : public FeScreen {
 public:
  static constexpr int32_t kVirtualKeyBack = 8;
  static constexpr int32_t kVirtualKeyReturn = 13;
  static constexpr int32_t kVirtualKeyEscape = 27;

  // prompt: a text key ("$GUI_ENTER_PROFILE_NAME"); target holds capacity
  // characters plus the terminating zero. Null also when keys already
  // polled answered the entry at once.
  static FeTextInput* Open(const char* prompt, char16_t* target, int32_t capacity, FeDelegate cancelled,
                           FeDelegate accepted);
  static FeTextInput* Current();
  // Cancels the open entry, if any.
  static void Cancel();
  // One key press; false when the entry ignored it.
  static bool OnKey(int32_t virtualKey, char16_t character);
  // Whether the entry took the press of a Back key (Escape cancelling it,
  // Backspace deleting) since the last ask: that key's release, which the
  // game's Back reads, is the entry's too, and must not also work the Back
  // button of the screen the entry leaves uncovered.
  static bool TakeBackKeyPress();

  ~FeTextInput() override;
  const std::u16string& Text() const { return text_; }

 private:
  FeTextInput(MovieSlot* slot, char16_t* target, int32_t capacity);
  void ShowText();
  static void Finish(bool accepted);

  char16_t* target_;
  int32_t capacity_;
  std::u16string text_;
  FeDelegate cancelled_;
  FeDelegate accepted_;
};

#endif  // ZANVIL_FRONTEND_TEXTINPUT_TEXT_INPUT_H_

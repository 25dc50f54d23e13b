#include "frontend/textinput/text_input.h"

#include <algorithm>
#include <iterator>

#include "framework/input/events/input_system.h"
#include "frontend/strings/string_manager.h"
#include "frontend/tasks/task_handler.h"

namespace {

constexpr const char* kMovie = "FeTextInput.gfx";
constexpr int32_t kFocusLevel = 3;

FeScreenSlot& TextInputSlot() {
  static FeScreenSlot slot{nullptr, 3, 0};
  return slot;
}

FeTextInput* g_current = nullptr;
bool g_backKeyTaken = false;

// Hands the keyboard's presses of this update's poll to the open entry. The
// events read stay read until the next poll (the entry is the queue's only
// reader), so a press polled in the update that opened the entry is typed
// into it once, whichever of the opening and the entry's task reads first.
void ReadQueuedKeys() {
  PlimInputSystem* input = PlimInputSystem::Instance();
  if (input == nullptr || input->queue == nullptr || input->busy) return;
  input->busy = true;
  const int32_t count =
      input->count < PlimInputSystem::kQueueSize ? input->count : PlimInputSystem::kQueueSize;
  int32_t i = input->read_index < 0 ? 0 : input->read_index;
  for (; i < count && FeTextInput::Current() != nullptr; ++i) {
    const InputEvent& e = input->queue[i];
    if (e.type != kInputEventPressed || e.device == nullptr || e.device->kind != kDeviceKeyboard) continue;
    FeTextInput::OnKey(e.virtual_key, static_cast<char16_t>(e.text[0]));
  }
  input->read_index = i;
  input->busy = false;
}

// The entry's movie draws the on-screen keyboard's keys too: a click on its
// Done, Space or Delete does what the key does.
void OnDoneKey(FeScreen*, MovieValue*, const MovieValue*, int32_t count) {
  if (count == 0) FeTextInput::OnKey(FeTextInput::kVirtualKeyReturn, 13);
}
void OnSpaceKey(FeScreen*, MovieValue*, const MovieValue*, int32_t count) {
  if (count == 0) FeTextInput::OnKey(' ', u' ');
}
void OnDeleteKey(FeScreen*, MovieValue*, const MovieValue*, int32_t count) {
  if (count == 0) FeTextInput::OnKey(FeTextInput::kVirtualKeyBack, 8);
}
const FeScreenEvent kEvents[] = {
    {"Complete", &OnDoneKey}, {"SpaceBar", &OnSpaceKey}, {"BackSpace", &OnDeleteKey}};

// Reads the keys for the open entry; done when the entry has gone.
class TextInputKeysTask final : public Presentation::Task {
 public:
  bool Update() override {
    ReadQueuedKeys();
    return FeTextInput::Current() == nullptr;
  }
};

}  // namespace

FeTextInput::FeTextInput(MovieSlot* slot, char16_t* target, int32_t capacity)
    : FeScreen(slot, std::begin(kEvents), std::end(kEvents)), target_(target), capacity_(capacity) {}

FeTextInput::~FeTextInput() {
  ScaleformGFxManager::ReleaseInputFocus(this);
  StringManager::RemoveDynamicString("$TEXTINPUT_PROMPT");
  StringManager::RemoveDynamicString("$TEXTINPUT_TEXT");
  if (g_current == this) g_current = nullptr;
}

FeTextInput* FeTextInput::Open(const char* prompt, char16_t* target, int32_t capacity, FeDelegate cancelled,
                               FeDelegate accepted) {
  if (target == nullptr || capacity < 1) return nullptr;
  Cancel();
  const char16_t* promptText = prompt != nullptr ? StringManager::Lookup(prompt) : nullptr;
  StringManager::SetDynamicString("$TEXTINPUT_PROMPT", promptText != nullptr ? promptText : u" ");
  FeTextInput* entry = new FeTextInput(LoadScreenMovie(kMovie), target, capacity);
  entry->cancelled_ = cancelled;
  entry->accepted_ = accepted;
  g_current = entry;
  entry->ShowText();
  ScaleformGFxManager::RequestInputFocus(kFocusLevel, entry, __FILE__, __LINE__);
  FeScreenSlot::Show(&TextInputSlot(), entry);
  Presentation::TaskHandler::Create<TextInputKeysTask>("Presentation:TaskHandler::Task_TextInput");
  ReadQueuedKeys();
  return g_current;
}

FeTextInput* FeTextInput::Current() { return g_current; }

bool FeTextInput::TakeBackKeyPress() {
  const bool taken = g_backKeyTaken;
  g_backKeyTaken = false;
  return taken;
}

void FeTextInput::Cancel() {
  if (g_current != nullptr) Finish(false);
}

void FeTextInput::ShowText() {
  // The caret shows where the next character goes.
  const std::u16string shown = text_ + u"_";
  StringManager::SetDynamicString("$TEXTINPUT_TEXT", shown.c_str());
}

bool FeTextInput::OnKey(int32_t virtualKey, char16_t character) {
  FeTextInput* entry = g_current;
  if (entry == nullptr) return false;
  switch (virtualKey) {
    case kVirtualKeyReturn:
      Finish(true);
      return true;
    case kVirtualKeyEscape:
      g_backKeyTaken = true;
      Finish(false);
      return true;
    case kVirtualKeyBack:
      if (entry->text_.empty()) return false;
      g_backKeyTaken = true;
      entry->text_.pop_back();
      entry->ShowText();
      return true;
    default:
      break;
  }
  // The caret keys come with a text unit of their own; they move nothing here.
  if (virtualKey == 37 || virtualKey == 39) return false;
  if (character < 0x20 || character == 0x7F) return false;
  if (static_cast<int32_t>(entry->text_.size()) >= entry->capacity_) return false;
  entry->text_.push_back(character);
  entry->ShowText();
  return true;
}

void FeTextInput::Finish(bool accepted) {
  FeTextInput* entry = g_current;
  if (entry == nullptr) return;
  g_current = nullptr;
  if (accepted) {
    std::copy(entry->text_.begin(), entry->text_.end(), entry->target_);
    entry->target_[entry->text_.size()] = u'\0';
  }
  const FeDelegate done = accepted ? entry->accepted_ : entry->cancelled_;
  FeScreenSlot& slot = TextInputSlot();
  if (slot.screen == entry) {
    ReleaseScreen(&slot.screen);
  } else {
    ReleaseScreenObject(entry);
  }
  done();
}

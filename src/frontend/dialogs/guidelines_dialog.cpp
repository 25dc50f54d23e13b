/*
 * Shows the memory-card layer's message in a movie and hands the pressed button back to the layer.
 * `Create` picks the movie by the layer's option count and binds its events;
 * `FeStorageMessage::Show` then copies the layer's texts into dynamic strings and tells the movie
 * which of them changed. The dialog keeps a plain pointer to the layer, so the layer must outlive
 * it.
 */
#include "frontend/dialogs/guidelines_dialog.h"

#include <cstdio>
#include <new>
#include <string>

#include "frontend/strings/string_manager.h"

namespace {

// Sets "$name" and answers true when the text is new or differs.
bool Refresh(const char* name, const char16_t* text) {
  // The lookup takes the bare name while the setter takes it with "$". The texts are compared by
  // content, so `text` must not be null; callers pass the fallback instead.
  const char16_t* current = StringManager::FindDynamicString(name);
  if (current != nullptr && std::u16string(current) == text) return false;
  return StringManager::SetDynamicString((std::string("$") + name).c_str(), text);
}

}  // namespace

const char* FeGuidelinesDialog::MovieFor(int32_t optionCount) {
  switch (optionCount) {
    case 0:
      return "FeGuidelinesDialog_NoOptions.gfx";
    case 1:
      return "FeGuidelinesDialog_OneOption.gfx";
    case 2:
      return "FeGuidelinesDialog_TwoOptions.gfx";
    case 3:
      return "FeGuidelinesDialog_ThreeOptions.gfx";
    default:
      return "";
  }
}

FeGuidelinesDialog::FeGuidelinesDialog(MovieSlot* slot, StorageSystem::PlimmcIface* layer)
    : FeScreen(slot, nullptr, nullptr), mLayer(layer) {
  // The movie counts its buttons from 0 and the layer its answers from 1, so
  // "Event_ButtonResponse0" answers option 1.
  static const FeScreenEvent kEvents[] = {
      {"Event_ButtonResponse0",
       [](FeScreen* s, MovieValue*, const MovieValue*, int32_t n) { OnButton(s, n, 1); }},
      {"Event_ButtonResponse1",
       [](FeScreen* s, MovieValue*, const MovieValue*, int32_t n) { OnButton(s, n, 2); }},
      {"Event_ButtonResponse2",
       [](FeScreen* s, MovieValue*, const MovieValue*, int32_t n) { OnButton(s, n, 3); }},
      {"Event_ScreenIdle", &FeGuidelinesDialog::OnIdle}};
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

FeGuidelinesDialog* FeGuidelinesDialog::Create(FeDelegate exit, StorageSystem::PlimmcIface* layer) {
  // The count is read once: a later change in the layer does not switch the movie. A missing layer
  // counts as 0 options.
  const int32_t options = layer != nullptr ? layer->option_count() : 0;
  auto* screen = new (std::nothrow) FeGuidelinesDialog(LoadScreenMovie(MovieFor(options)), layer);
  if (screen != nullptr) screen->mExit = exit;
  return screen;
}

void FeGuidelinesDialog::OnButton(FeScreen* screen, int32_t count, int32_t option) {
  // The layer pointer is copied out of the screen first, so the answer can still be given if
  // clearing the message closes the dialog. A call that carries arguments is ignored.
  StorageSystem::PlimmcIface* layer = static_cast<FeGuidelinesDialog*>(screen)->mLayer;
  if (count != 0 || layer == nullptr) return;
  // Clearing tells the message listener, which may close this dialog: the
  // screen is not touched after it.
  layer->ClearMessage();
  // The layer takes the answer only while it waits for one.
  layer->AnswerMessage(option);
}

void FeGuidelinesDialog::OnIdle(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count == 0) static_cast<FeGuidelinesDialog*>(screen)->mIdle = false;
}

void FeStorageMessage::Show(FeGuidelinesDialog* screen) {
  if (screen == nullptr) return;
  StorageSystem::PlimmcIface* layer = screen->Layer();
  const char16_t* message = layer != nullptr ? layer->message_text() : u"";
  const bool hasMessage = message != nullptr && message[0] != 0;
  // An empty message is stored as the one-space fallback. The string is set before the movie is
  // told to refresh, so the movie finds the new text.
  if (Refresh("STORAGE_TRC_MESSAGE", hasMessage ? message : screen->FallbackText()))
    screen->Invoke("_level0.UpdatePMCMessageText");
  for (int32_t i = 0; i < 2; ++i) {
    const char16_t* option = layer != nullptr ? layer->option_text(i) : nullptr;
    char name[32];
    std::snprintf(name, sizeof(name), "STORAGE_TRC_RESPONSE%d", i);
    if (Refresh(name, option != nullptr && option[0] != 0 ? option : screen->FallbackText())) {
      char method[48];
      // For `i` = 1 this gives "_level0.UpdatePMCResponse1Text", 30 characters, which fits the
      // buffer.
      std::snprintf(method, sizeof(method), "_level0.UpdatePMCResponse%dText", i);
      screen->Invoke(method);
    }
  }
  // Visibility and option count go out on every call, changed or not; just the texts above are
  // filtered.
  screen->Invoke(hasMessage ? "_level0.ShowStorageDialog" : "_level0.HideStorageDialog");
  screen->Invoke("_level0.OnOptionStatusChanged", "%d",
                 {MovieValue::Number(layer != nullptr ? layer->option_count() : 0)});
}

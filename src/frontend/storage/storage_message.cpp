/*
 * Keeps the game's storage dialog in step with the store's message. Each new message closes the
 * shown dialog and builds another; no message, or no client, just closes it. Closing runs through
 * Closed, which undoes the holder, slot and input focus together.
 */
#include "frontend/storage/storage_message.h"

#include "frontend/dialogs/guidelines_dialog.h"
#include "frontend/gfx/gfx_manager.h"
#include "gameplay/storage/storage_system.h"

namespace {

constexpr int32_t kStorageFocusLevel = 5;

FeScreenSlot& StorageDialogSlot() {
  static FeScreenSlot slot{nullptr, kStorageFocusLevel, 2};
  return slot;
}

StorageDialogHolder g_holder;

void Closed(void* context) {
  auto* holder = static_cast<StorageDialogHolder*>(context);
  if (holder == nullptr || holder->dialog == nullptr) return;
  FeGuidelinesDialog* dialog = holder->dialog;
  // Emptied before the release and the callback, so a close arriving during either finds no dialog
  // and returns.
  holder->dialog = nullptr;
  // The slot is shared by all holders, so it is cleared only when it still holds this dialog.
  if (StorageDialogSlot().screen == dialog) StorageDialogSlot().screen = nullptr;
  ScaleformGFxManager::ReleaseInputFocus(dialog);
  ReleaseScreen(&dialog);
  const FeDelegate closed = holder->closed;
  // Cleared before the call so that the callback runs once and may itself show a new dialog with
  // this holder.
  holder->closed = {};
  closed();
}

}  // namespace

FeGuidelinesDialog* ShowStorageGuidelinesDialog(FeDelegate closed, StorageDialogHolder* holder,
                                                StorageSystem::PlimmcIface* layer) {
  if (holder == nullptr) return nullptr;
  // One storage dialog at a time: the old one goes without its callback.
  holder->closed = {};
  Closed(holder);
  holder->closed = closed;
  FeGuidelinesDialog* dialog = FeGuidelinesDialog::Create({&Closed, holder}, layer);
  if (dialog == nullptr) return nullptr;
  holder->dialog = dialog;
  FeScreenSlot::Show(&StorageDialogSlot(), dialog);
  return dialog;
}

void CloseStorageGuidelinesDialog(StorageDialogHolder* holder) {
  if (holder != nullptr && holder->dialog != nullptr) holder->dialog->mExit();
}

void ShowStorageMessage(Storage::System* system, bool hasMessage) {
  StorageSystem::PlimmcIface* client = system != nullptr ? system->client() : nullptr;
  if (!hasMessage || client == nullptr) {
    CloseStorageGuidelinesDialog(&g_holder);
    return;
  }
  FeGuidelinesDialog* dialog = ShowStorageGuidelinesDialog({}, &g_holder, client);
  if (dialog == nullptr) return;
  ScaleformGFxManager::RequestInputFocus(kStorageFocusLevel, dialog, __FILE__, __LINE__);
  FeStorageMessage::Show(dialog);
}

FeGuidelinesDialog* StorageMessageDialog() { return g_holder.dialog; }

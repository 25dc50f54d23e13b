// The storage message dialog: the save store's current message (a notice,
// or a question such as overwriting the player's save) in the guidelines
// dialog above every other screen, with input focus level 5, its buttons
// answering the store.
//
// Main thread only. The dialog holds the store's client: it is closed before
// that client goes (the storage system closes it first).
#ifndef ZANVIL_FRONTEND_STORAGE_STORAGE_MESSAGE_H_
#define ZANVIL_FRONTEND_STORAGE_STORAGE_MESSAGE_H_

#include "frontend/screens/fe_screen.h"

namespace StorageSystem {
class PlimmcIface;
}
namespace Storage {
class System;
}
class FeGuidelinesDialog;

// Where a storage dialog is kept: the dialog shown, and what to call once
// it has closed.
struct StorageDialogHolder {
  FeGuidelinesDialog* dialog = nullptr;
  FeDelegate closed;
};

// Closes what the holder shows, then shows a new guidelines dialog for the
// layer's message in the storage dialog slot (level 5), its close calling
// `closed` once.
FeGuidelinesDialog* ShowStorageGuidelinesDialog(FeDelegate closed, StorageDialogHolder* holder,
                                                StorageSystem::PlimmcIface* layer);
// Closes the holder's dialog (its input focus released), if any.
void CloseStorageGuidelinesDialog(StorageDialogHolder* holder);

// The storage system's message function: shows its client's message in the
// game's storage dialog (asking for focus level 5), or closes that dialog.
void ShowStorageMessage(Storage::System* system, bool hasMessage);
// The game's storage dialog, null when none is shown.
FeGuidelinesDialog* StorageMessageDialog();

#endif  // ZANVIL_FRONTEND_STORAGE_STORAGE_MESSAGE_H_

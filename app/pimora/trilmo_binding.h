// The content-delivery client library as Pimora binds it: loaded once by
// absolute path and resolved by export name into process-wide pointers.
// When any call but ItemClearCache is missing, Connect3 is forgotten so
// that Pimora behaves as not connected. GUI thread only.
#ifndef ZANVIL_APP_PIMORA_TRILMO_BINDING_H_
#define ZANVIL_APP_PIMORA_TRILMO_BINDING_H_

#include <QString>

#include "app/trilmo_fake/trilmo_api.h"

namespace pimora {

struct TrilmoCalls {
  trilmo::Connect3Fn Connect3 = nullptr;
  trilmo::AgentAddFn AgentAdd = nullptr;
  trilmo::ItemCallFn ItemDownloadTogglePauseState = nullptr;
  trilmo::StateGetFn StateGet = nullptr;
  trilmo::ItemCallFn ItemDownloadStart = nullptr;
  trilmo::ItemCallFn ItemUnpackStart = nullptr;
  trilmo::ItemCallFn ItemDecryptStart = nullptr;
  trilmo::ItemCallFn ItemClearCache = nullptr;
  trilmo::IsConnectedFn IsConnected = nullptr;
  trilmo::AgentTaskRemoveFn AgentTaskRemove = nullptr;
  trilmo::ErrorCloseFn ErrorClose = nullptr;
};

// The bound calls; all null until BindTrilmo succeeds.
const TrilmoCalls& Trilmo();

// Loads the library (an absolute path; anything else is refused so that the
// system's search order cannot put another file in its place) and resolves
// its calls. Writes "Error loading 'Trilmo.dll'" or "Error resolving
// function addresses within DLL" to the debug output on failure.
bool BindTrilmo(const QString& absolute_path);
// Forgets every bound call (the library stays loaded).
void UnbindTrilmo();

// The library's file beside the running program.
QString TrilmoPathBesideProgram();

}  // namespace pimora

#endif  // ZANVIL_APP_PIMORA_TRILMO_BINDING_H_

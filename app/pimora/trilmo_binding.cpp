/*
 * Loads the client library from an absolute path and fills one process-wide table of function
 * pointers, which Trilmo() hands out by reference. Each bind empties the table before anything can
 * fail, so nothing from an earlier bind outlasts a failed load.
 */
#include "app/pimora/trilmo_binding.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QLibrary>

namespace pimora {
namespace {

TrilmoCalls g_calls;

// Writes the slot even when the export is missing, so a miss leaves it null.
template <typename Fn>
bool Resolve(QLibrary* library, const char* name, Fn* slot) {
  *slot = reinterpret_cast<Fn>(library->resolve(name));
  return *slot != nullptr;
}

}  // namespace

const TrilmoCalls& Trilmo() { return g_calls; }

void UnbindTrilmo() { g_calls = TrilmoCalls(); }

bool BindTrilmo(const QString& absolute_path) {
  g_calls = TrilmoCalls();
  if (!QDir::isAbsolutePath(absolute_path)) {
    qDebug() << "Error loading 'Trilmo.dll'";
    return false;
  }
  // Kept for the life of the process, like the pointers into it.
  auto* library = new QLibrary(absolute_path, QCoreApplication::instance());
  if (!library->load()) {
    qDebug() << "Error loading 'Trilmo.dll'";
    return false;
  }
  bool ok = Resolve(library, "Connect3", &g_calls.Connect3);
  // Unlike &&, the &= form does not short-circuit: every export is tried and every slot written
  // even after one is missing.
  ok &= Resolve(library, "AgentAdd", &g_calls.AgentAdd);
  ok &= Resolve(library, "ItemDownloadTogglePauseState", &g_calls.ItemDownloadTogglePauseState);
  ok &= Resolve(library, "StateGet", &g_calls.StateGet);
  ok &= Resolve(library, "ItemDownloadStart", &g_calls.ItemDownloadStart);
  ok &= Resolve(library, "ItemUnpackStart", &g_calls.ItemUnpackStart);
  ok &= Resolve(library, "ItemDecryptStart", &g_calls.ItemDecryptStart);
  // Left out of ok, so a successful bind can still leave this pointer null and callers must check
  // it.
  Resolve(library, "ItemClearCache", &g_calls.ItemClearCache);  // optional
  ok &= Resolve(library, "IsConnected", &g_calls.IsConnected);
  ok &= Resolve(library, "AgentTaskRemove", &g_calls.AgentTaskRemove);
  ok &= Resolve(library, "ErrorClose", &g_calls.ErrorClose);
  if (!ok) {
    qDebug() << "Error resolving function addresses within DLL";
    g_calls.Connect3 = nullptr;
  }
  return ok;
}

QString TrilmoPathBesideProgram() {
  return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("Trilmo.dll"));
}

}  // namespace pimora

#include "boot/startup/movie_layer_link.h"

#include <string>

#include "boot/draw/movie_draw.h"
#include "boot/services/string_tables.h"
#include "framework/locale/locale.h"
#include "frontend/gfx/gfx_manager.h"
#include "frontend/gfx/zanvil_scaleform_interface.h"
#include "frontend/strings/string_manager.h"
#include "gameplay/game/game.h"
#include "services/core/print.h"

namespace {

// Both live to the end of the process: the manager's renderer may release
// its objects through the back end during static destruction.
ShaderCoreMovieBackend* Backend() {
  static ShaderCoreMovieBackend* backend = new ShaderCoreMovieBackend();
  return backend;
}
ZanvilScaleformInterface* Interface() {
  static ZanvilScaleformInterface* object = new ZanvilScaleformInterface();
  return object;
}

const char* LanguageCode() {
  return Locale::sInstance != nullptr ? Locale::sInstance->GetLanguageCode() : nullptr;
}
void BackBufferSize(int32_t* width, int32_t* height) { Backend()->BackBufferSize(width, height); }
void ReleasePointerInput() { Game::Instance().HandlePointerInput(); }

}  // namespace

void InstallMovieLayerLink() {
  InterfaceHooks hooks;
  hooks.languageCode = &LanguageCode;
  hooks.backBufferSize = &BackBufferSize;
  hooks.releasePointerInput = &ReleasePointerInput;
  Interface()->SetHooks(hooks);
  ScaleformGFxManager::SetInterface(Interface());
  ScaleformGFxManager::SetRenderBackend(Backend());
  StringManager::SetTableLookup(&FindGameText);
}

void RemoveMovieLayerLink() {
  StringManager::SetTableLookup(nullptr);
  ScaleformGFxManager::SetInterface(nullptr);
}

bool OpenFirstInterfaceMovie() {
  if (ScaleformGFxManager::IsMovieLoaded(kBootInterfaceMovie)) return true;
  if (ScaleformGFxManager::LoadMovie(kBootInterfaceMovie, 2, kMovieVisible) != nullptr) return true;
  Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the boot flow's first screen %s cannot be opened\n",
                     kBootInterfaceMovie);
  return false;
}

void ReleaseMovieLayerDrawing() { Backend()->ReleaseShaderCoreObjects(); }

uint64_t MovieLayerPrimitivesDrawn() { return Backend()->PrimitivesDrawn(); }

void PrintMovieLayerSummary() {
  std::string names;
  for (const std::string& name : ScaleformGFxManager::OpenedMovies())
    names += (names.empty() ? "" : ", ") + name;
  Plim::PrintChannel(
      Plim::kPrintChStd, "zanvil: summary: interface movies opened: %s; movie primitives drawn: %llu\n",
      names.empty() ? "none" : names.c_str(), static_cast<unsigned long long>(Backend()->PrimitivesDrawn()));
}

/*
 * Drives the game objects through the engine's module calls: Init readies the schema types, data
 * model and object manager, Start connects the streaming handlers and level resources, and Stop
 * and Shutdown take these apart. Update tries the pending name before it runs the manager and then
 * the level resources. The pending name and the held reference are the state that links
 * SetPendingName, Update and CreateGameObjectByName.
 */
#include "objects/gob_module/gob_module.h"

#include <cstring>

#include "datamodel/schema_objects/schema_objects.h"
#include "objects/level_resources/level_resources.h"

namespace gob {
namespace {

StreamingHandler gDareHandler;

// The data model calls this through HandlerCalls. One shared wrapper stands behind it, so a second
// call would replace the inner handler set by the first.
bool AddHandler(const char* type, datamodel::ResourceTypeHandler* handler) {
  gDareHandler.SetInner(handler);
  SAS::RegisterTypeHandler(type, &gDareHandler);
  return true;
}
void RemoveHandler(const char*, datamodel::ResourceTypeHandler*) {
  SAS::UnregisterTypeHandler(&gDareHandler);
}

}  // namespace

GobModule& GetGobModule() {
  static GobModule* module = new GobModule();
  return *module;
}
// Forces construction during static initialisation instead of at the first call.
[[maybe_unused]] static GobModule& gRegistered = GetGobModule();

ModuleResult GobModule::Init(void* value) {
  mInitValue = value;
  datamodel::AddObjectSchemaTypes();
  mDataModel.Init();
  GameObjectManager::Get().Init();
  mPending = false;
  mPendingName[0] = '\0';
  mHeld.Unbind();
  return ModuleResult::Done;
}

ModuleResult GobModule::Shutdown() {
  mHeld.Unbind();
  GameObjectManager::Get().Shutdown();
  mDataModel.Shutdown();
  return ModuleResult::Done;
}

ModuleResult GobModule::Start() {
  mDataModel.Start(HandlerCalls{&AddHandler, &RemoveHandler});  // "DaRe" first
  SAS::RegisterTypeHandler(ColTypeHandler::kTypeName, &mColHandler);
  SAS::RegisterTypeHandler(Goc3dTypeHandler::kTypeName, &mGoc3dHandler);
  SAS::RegisterTypeHandler(GocTypeHandler::kTypeName, &mGocHandler);
  LevelResources::Get().Init();
  return ModuleResult::Done;
}

ModuleResult GobModule::Stop() {
  mDataModel.Stop();
  SAS::UnregisterTypeHandler(&mColHandler);
  SAS::UnregisterTypeHandler(&mGoc3dHandler);
  SAS::UnregisterTypeHandler(&mGocHandler);
  return ModuleResult::Done;
}

ModuleResult GobModule::Update(const int32_t*) {
  if (mPending && GetHeldObject() == nullptr) {
    CreateGameObjectByName(mPendingName);
    if (GetHeldObject() != nullptr) mPending = false;
  }
  GameObjectManager::Get().Update();
  LevelResources::Get().Update();
  return ModuleResult::Done;
}

ModuleResult GobModule::RenderView(RFW::View* view, const int32_t*) {
  GameObjectManager::Get().RenderView(view);
  return ModuleResult::Done;
}

void GobModule::CreateGameObjectByName(const char* name) {
  GameObjectManager& m = GameObjectManager::Get();
  // The old object goes even when name is null or the creation below fails, so a failed call
  // leaves nothing held.
  if (GameObject* held = GetHeldObject()) m.DestroyObject(held);
  mHeld.Unbind();
  if (name == nullptr) return;
  GameObject* o =
      m.CreateObjectFromEntry(0, datamodel::GameObjectIdFromName(name), name, cMatrix::kIdentity, 1, 0);
  if (o != nullptr) mHeld.BindToObject(o);
}

void GobModule::SetPendingName(const char* name) {
  mPending = name != nullptr;
  mPendingName[0] = '\0';
  if (name != nullptr) {
    // A name longer than 127 characters is cut, as the last byte is kept for the terminator.
    std::strncpy(mPendingName, name, sizeof(mPendingName) - 1);
    mPendingName[sizeof(mPendingName) - 1] = '\0';
  }
}

}  // namespace gob

// The game objects' engine module, "GobModule".
//
// Init binds the data types and makes the module's partition
// ("PartitionDareBinRetrans") the data model's allocator, then starts the
// game-object manager; Start registers the resource types "DaRe", "COL",
// "GOC3D" and "GOC" with the streaming system, in that order, forgets the
// data-object references still waiting from before, links the data-object
// reference resolver and starts the level resources; Stop and Shutdown undo
// the first two. Update (pass 0 only, so never while game time is paused)
// creates the pending object by name when none is held, runs the manager's
// update and then the level resources' (the theme switch).
//
// One object can be held by name: `SetPendingName` asks for it, and each
// update retries until the entry exists; the name is dropped once an object
// came back. The held object is tracked by reference, so destroying it
// elsewhere does not leave the module holding a freed record.
//
// Threading: main thread only. A missing partition is reported with
// "Couldn't find partition %s" and data resources are then refused.
#ifndef ZANVIL_OBJECTS_GOB_MODULE_GOB_MODULE_H_
#define ZANVIL_OBJECTS_GOB_MODULE_GOB_MODULE_H_

#include "datamodel/dare/dare.h"
#include "datamodel/reference/object_reference.h"
#include "framework/module/module.h"
#include "objects/collision/collision_mesh.h"
#include "objects/gob/game_objects.h"
#include "objects/gob_iface/gob_data_model.h"
#include "services/streaming/resource_table.h"

namespace gob {

// A data-model or collision handler offered to the streaming system.
class StreamingHandler final : public SAS::TypeHandler {
 public:
  explicit StreamingHandler(datamodel::ResourceTypeHandler* inner = nullptr) : mInner(inner) {}
  void SetInner(datamodel::ResourceTypeHandler* inner) { mInner = inner; }
  bool CanHandle(void* data, uint32_t size, SAS::ResourceEntry* e) override {
    return mInner != nullptr && mInner->CanHandle(data, size, e);
  }
  bool Load(void* data, uint32_t size, SAS::ResourceEntry* e) override {
    return mInner != nullptr && mInner->Load(data, size, e);
  }
  bool Unload(void* data, uint32_t size, SAS::ResourceEntry* e) override {
    return mInner != nullptr && mInner->Unload(data, size, e);
  }
  bool Activate(void* data, uint32_t size, SAS::ResourceEntry* e) override {
    return mInner != nullptr && mInner->Activate(data, size, e);
  }
  bool Deactivate(void* data, uint32_t size, SAS::ResourceEntry* e) override {
    return mInner != nullptr && mInner->Deactivate(data, size, e);
  }

 private:
  datamodel::ResourceTypeHandler* mInner;
};

class GobModule final : public Module {
 public:
  static constexpr const char* kName = "GobModule";

  const char* GetName() const override { return kName; }
  ModuleResult Init(void* value) override;
  ModuleResult Shutdown() override;
  ModuleResult Start() override;
  ModuleResult Stop() override;
  ModuleResult Update(const int32_t* time) override;
  ModuleResult RenderView(RFW::View* view, const int32_t* time) override;

  // Destroys the held object and creates `name` (or the entry "%<hex>"),
  // kind 1 at the identity placement; it becomes the held object.
  void CreateGameObjectByName(const char* name);
  // Asks for `name` to be created by the next updates; null clears it.
  void SetPendingName(const char* name);
  const char* GetPendingName() const { return mPending ? mPendingName : nullptr; }
  GameObject* GetHeldObject() const { return static_cast<GameObject*>(mHeld.object); }
  void* GetInitValue() const { return mInitValue; }

 private:
  void* mInitValue = nullptr;
  GobDataModel mDataModel;
  char mPendingName[128] = {};
  bool mPending = false;
  datamodel::ObjectReference mHeld;
  ColTypeHandler mCol;
  Goc3dTypeHandler mGoc3d;
  GocTypeHandler mGoc;
  StreamingHandler mColHandler{&mCol};
  StreamingHandler mGoc3dHandler{&mGoc3d};
  StreamingHandler mGocHandler{&mGoc};
};

// The module object, linked into the module lists at static construction.
GobModule& GetGobModule();

}  // namespace gob

#endif  // ZANVIL_OBJECTS_GOB_MODULE_GOB_MODULE_H_

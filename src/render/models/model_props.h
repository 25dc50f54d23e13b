// Props: rigid models placed by the game. A prop is a small record that owns
// one model instance and the Murlo readers through which the game object
// drives it; once per rendered frame the manager reads each prop's
// "position" matrix and its hidden value (a U32 variable the game attaches
// itself, e.g. "hidden") and moves the instance there, or takes it off the
// drawn list while the value is non-zero.
//
// Records come from "PartitionModelProp" (a missing partition is reported
// with "Couldn't find partition %s"); when it is missing or full CreateProp
// answers null. Readers may be null: a prop without a hidden reader stays
// drawn, one without a position reader stays where it is. Times are Murlo
// stamps (1/3000 s). Main thread only.
#ifndef ZANVIL_RENDER_MODELS_MODEL_PROPS_H_
#define ZANVIL_RENDER_MODELS_MODEL_PROPS_H_

#include <cstdint>

#include "framework/module/module.h"
#include "render/models/model_instances.h"

class MemoryPartition;

namespace RFW {

struct MurloReader;

// The game reaches into this record for its instance, hidden and selection
// readers: ten words, in this order.
struct ModelProp {
  const char* layerName;  // "PROPS"
  void* reserved;
  MurloReader* positionReader;
  MurloReader* reservedReader0;
  MurloReader* hiddenReader;
  MurloReader* reservedReader1;
  ModelInstance* instance;
  ModelProp* next;
  ModelProp* prev;
  // The object's selection state (a U32 variable, e.g. "SELECTIONEFFECT"),
  // given to the instance each frame; null keeps it unselected.
  MurloReader* selectionReader;
};

}  // namespace RFW

class ModelPropManager final : public Module {
 public:
  ModelPropManager();
  ~ModelPropManager() override;

  // The manager made last, or null.
  static ModelPropManager* Instance();

  const char* GetName() const override { return "ModelPropManager"; }
  ModuleResult Init(void* initData) override;
  ModuleResult Shutdown() override { return ModuleResult::Done; }
  ModuleResult RenderFrame(RFW::FrameData* frame, const std::int32_t* time) override;
  ModuleResult RenderView(RFW::View*, const std::int32_t*) override { return ModuleResult::Done; }
  void OnFailed() override {}
  std::int32_t GetPriority() const override { return 0; }

  // Null when the partition is missing or full. The instance is made by the
  // running ModelInstanceManager (the prop has none when that fails).
  static RFW::ModelProp* CreateProp(ModelPropManager* manager, const void* modelReference);
  static std::int32_t DestroyProp(RFW::ModelProp* prop, ModelPropManager* manager);
  static void BindPosition(std::int32_t time, RFW::ModelProp* prop, const char* nodePath);
  // Reads every prop at `time` and moves or hides its instance.
  void UpdateProps(std::int32_t time);

  RFW::ModelProp* Head() const { return head_; }

 private:
  MemoryPartition* partition_ = nullptr;
  RFW::ModelProp* head_ = nullptr;
};

#endif  // ZANVIL_RENDER_MODELS_MODEL_PROPS_H_

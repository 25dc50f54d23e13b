/*
 * Keeps the placed props in a doubly linked list and, each rendered frame, carries what their
 * Murlo readers deliver over to the model instances they own. CreateProp takes a record from the
 * partition that Init looked up and puts it at the head of the list, where the frame walk finds it
 * until DestroyProp unlinks it. Init has to run first, since without a partition no prop is made.
 */
#include "render/models/model_props.h"

#include <new>

#include "framework/memory/memory_map.h"
#include "framework/time/time_manager.h"
#include "render/murlo/murlo.h"

using RFW::ModelProp;

namespace {

constexpr const char* kPropSource = "zorm_renderframework/dev/src/Models/ModelPropManager";

// A local static is made on first use, so the pointer is there even if a manager is built during
// static initialisation.
ModelPropManager*& Current() {
  static ModelPropManager* manager = nullptr;
  return manager;
}

// Taking the field by reference lets it be nulled here, so a second detach of the same field does
// nothing.
void Detach(RFW::MurloReader*& reader, std::int32_t stamp) {
  if (reader != nullptr) Murlo::DetachReader(reader, stamp);
  reader = nullptr;
}

}  // namespace

ModelPropManager::ModelPropManager() { Current() = this; }

ModelPropManager::~ModelPropManager() {
  // An older manager going away must not clear the pointer of one made after it.
  if (Current() == this) Current() = nullptr;
}

ModelPropManager* ModelPropManager::Instance() { return Current(); }

ModuleResult ModelPropManager::Init(void*) {
  partition_ = MemoryMap::FindPartitionOrReport("PartitionModelProp");
  head_ = nullptr;
  return ModuleResult::Done;
}

ModuleResult ModelPropManager::RenderFrame(RFW::FrameData*, const std::int32_t*) {
  UpdateProps(TimeManager::InterpolatedGameClock());
  return ModuleResult::Done;
}

void ModelPropManager::UpdateProps(std::int32_t time) {
  ModelInstanceManager* instances = ModelInstanceManager::Instance();
  for (ModelProp* p = head_; p != nullptr; p = p->next) {
    if (p->instance == nullptr) continue;
    // Starting from the present matrix lets SetMatrix run below whether or not a reader supplies a
    // new one.
    cMatrix position = p->instance->worldMatrix;
    if (p->positionReader != nullptr) Murlo::Read(p->positionReader, &position, time);
    std::uint32_t hidden = 0;
    // A failed read counts as 0, so the prop is shown rather than left to a half-read value.
    if (p->hiddenReader != nullptr && !Murlo::Read(p->hiddenReader, &hidden, time)) hidden = 0;
    ModelInstanceManager::SetMatrix(p->instance, position);
    ModelInstanceManager::SetSubordinate(p->instance, instances, hidden != 0);
    std::uint32_t selection = 0;
    if (p->selectionReader != nullptr && !Murlo::Read(p->selectionReader, &selection, time)) selection = 0;
    p->instance->selection = selection;
  }
}

ModelProp* ModelPropManager::CreateProp(ModelPropManager* manager, const void* modelReference) {
  if (manager == nullptr || manager->partition_ == nullptr) return nullptr;
  void* block = manager->partition_->Allocate(sizeof(ModelProp), kPropSource, __LINE__);
  // A full partition leaves the game without this prop.
  if (block == nullptr) return nullptr;
  auto* p =
      new (block) ModelProp{"PROPS", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  p->instance = ModelInstanceManager::CreateInstance(modelReference, ModelInstanceManager::Instance());
  if (p->instance != nullptr) p->instance->lightGroups = 9;
  p->next = manager->head_;
  if (manager->head_ != nullptr) manager->head_->prev = p;
  manager->head_ = p;
  return p;
}

std::int32_t ModelPropManager::DestroyProp(ModelProp* p, ModelPropManager* manager) {
  if (p == nullptr || manager == nullptr) return 0;
  if (p->prev != nullptr) p->prev->next = p->next;
  if (p->next != nullptr) p->next->prev = p->prev;
  // The head has no predecessor to patch, so the list's own pointer moves on instead.
  if (manager->head_ == p) manager->head_ = p->next;
  if (p->instance != nullptr) {
    // Copied out first, because the instance may not be touched once it is destroyed.
    const std::uint32_t source = p->instance->animatorSource;
    ModelInstanceManager::DestroyInstance(ModelInstanceManager::Instance(), p->instance);
    ModelInstanceManager::ReleaseAnimatorSource(source);
  }
  const std::int32_t stamp = TimeManager::InterpolatedGameClock();
  Detach(p->positionReader, stamp);
  Detach(p->reservedReader0, stamp);
  Detach(p->hiddenReader, stamp);
  Detach(p->reservedReader1, stamp);
  Detach(p->selectionReader, stamp);
  if (manager->partition_ != nullptr) manager->partition_->Free(p);
  return 0;
}

void ModelPropManager::BindPosition(std::int32_t time, ModelProp* p, const char* nodePath) {
  if (p == nullptr) return;
  // Binding again first gives up the animator source registered for the old reader; a first
  // binding has none.
  if (p->instance != nullptr && p->positionReader != nullptr) {
    ModelInstanceManager::ReleaseAnimatorSource(p->instance->animatorSource);
  }
  Detach(p->positionReader, time);
  p->positionReader = Murlo::AttachReader(nodePath, nullptr, "position", "cMatrix", time);
  if (p->instance != nullptr) {
    ModelInstanceManager::AttachMatrix(ModelInstanceManager::RegisterAnimatorReader(p->positionReader),
                                       p->instance);
  }
}

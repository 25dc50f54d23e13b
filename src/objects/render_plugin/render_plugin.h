// The render plug-in (slot 4): a part with a MeshName gets a model instance
// of the render framework, fed every update with the object's matrix
// through its "position" variable, with visibility, colour, lighting, fade,
// shadow type and shadow reception from the part's descriptor. The component
// answers the object's picking meshes (also for parts without a model) and carries the
// reskin: a model material replaced by an entry of a "DobMaterialList", or
// copied by name from another object's model, and restored at shutdown.
//
// The render framework is reached through `RenderLinks`; without links no
// model exists and every part counts as loaded. Material references are
// text "<list key>:<index>" from saved data: anything else gives a zeroed
// reference, and indices past a list's end name nothing. Main thread only.
#ifndef ZANVIL_OBJECTS_RENDER_PLUGIN_RENDER_PLUGIN_H_
#define ZANVIL_OBJECTS_RENDER_PLUGIN_RENDER_PLUGIN_H_

#include <cstdint>

#include "datamodel/schema_content/content_records.h"
#include "objects/gob/game_objects.h"

namespace gob {

// The settings a model instance takes from the descriptor.
struct ModelSettings {
  uint32_t colour = 0;
  int32_t lighting = 0;  // 1: lighting mode 1
  int32_t drawGroup = 9;
  bool fadeCopy = false;
  float fade = 0.0f;
  float opacity = 1.0f;
  bool shadowReceiver = false;
  // The shadow pass's role: 0 none, 8 or 9 (9 also receives the map).
  int32_t shadowType = 0;
};

class RenderLinks {
 public:
  virtual ~RenderLinks() = default;
  // 0 when no instance was made.
  virtual uint32_t CreateInstance(uint32_t meshHash) { return (void)meshHash, 0; }
  virtual void DestroyInstance(uint32_t instance) { (void)instance; }
  virtual bool IsLoaded(uint32_t instance) { return (void)instance, true; }
  virtual bool MaterialsReady(uint32_t instance) { return (void)instance, true; }
  virtual void Apply(uint32_t instance, const ModelSettings& settings) { (void)instance, (void)settings; }
  // The instance's readers under the node; `hiddenOnly` re-attaches "hidden".
  virtual void AttachReaders(uint32_t instance, const char* node, bool hiddenOnly) {
    (void)instance, (void)node, (void)hiddenOnly;
  }
  // Murlo writers: 0 when none.
  virtual uint32_t AttachWriter(const char* node, const char* name, const char* type, uint32_t size,
                                bool doubleBuffered) {
    return (void)node, (void)name, (void)type, (void)size, (void)doubleBuffered, 0;
  }
  virtual void Write(uint32_t writer, const void* value, uint32_t size, uint32_t stamp) {
    (void)writer, (void)value, (void)size, (void)stamp;
  }
  virtual void DetachWriter(uint32_t writer) { (void)writer; }
  // Materials, counted without the light-map ones.
  virtual int32_t MaterialCount(uint32_t instance) { return (void)instance, 0; }
  virtual const char* MaterialName(uint32_t instance, int32_t index) {
    return (void)instance, (void)index, "";
  }
  virtual void RestoreMaterial(uint32_t instance, int32_t index) { (void)instance, (void)index; }
  // The paint textures bound to a material slot go with it.
  virtual void ReleaseMaterialTextures(uint32_t instance, int32_t index) { (void)instance, (void)index; }
  // Builds the slot's material from the entry on the instance and its fade copy.
  virtual void BuildMaterial(uint32_t instance, int32_t index, const datamodel::DobMaterialListEntry& entry) {
    (void)instance, (void)index, (void)entry;
  }
};
// Null restores the links that draw nothing.
void SetRenderLinks(RenderLinks* links);
RenderLinks& GetRenderLinks();

struct MaterialReference {
  int32_t listKey = 0;
  int32_t index = 0;
  char text[32] = {};

  static bool Parse(const char* text, MaterialReference* reference);
};

// The "DobMaterialList" named by the key, its entry at the index (null
// past the end), and the text of an entry's name.
const datamodel::DobMaterialList* FindMaterialList(const MaterialReference& reference);
const datamodel::DobMaterialListEntry* GetMaterialListEntry(const MaterialReference& reference);

class RenderComponent : public GameObjectComponent {
 public:
  using ReadyFn = void (*)(void* context, RenderComponent* component);

  void Setup(const GameObjectDescriptor* part) override;
  void Shutdown() override;
  bool IsLoaded() const override;
  void SetModelFade(float fade) override;
  float GetModelFade() const override { return fade; }
  bool SelectionModelLoaded() const override;
  void WriteSelectionState(int32_t state) override;
  void SetHidden(bool hidden) override;

  void ApplySettings();
  // Both buffers of "position" get the matrix, so the model does not glide.
  void UpdateVariables();
  const CollisionMesh* GetPickingMeshHigh() const;
  const CollisionMesh* GetPickingMeshLow() const;
  void SetReadyCallback(ReadyFn fn, void* context);

  void RestoreMaterial(int32_t index);
  bool ApplyMaterialTextures(const MaterialReference& reference, int32_t index);
  const datamodel::DobMaterialListEntry* FindMaterialEntry(int32_t index) const;
  // False while either model or its materials are not ready.
  static bool CopyMaterials(RenderComponent* source, RenderComponent* destination);

  const datamodel::PluginRenderDescriptor* descriptor = nullptr;
  uint32_t instance = 0;
  uint32_t positionWriter = 0;
  uint32_t hiddenWriter = 0;
  uint32_t selectionWriter = 0;
  float fade = 0.0f;
  ReadyFn ready = nullptr;
  void* readyContext = nullptr;

 private:
  friend class PluginRender;
  void WritePosition(uint32_t stamp);
  void Node(char* out, size_t size) const;
};

class PluginRender : public GameObjectPlugin {
 public:
  static PluginRender& Get();
  void Update(ComponentIterator& components) override;
  GameObjectComponent* ConstructComponent(void* block) override;
  uint32_t ComponentSize() const override { return sizeof(RenderComponent); }
};

// The manager's material copy (GameObjectManager::SetMaterialCopy).
bool CopyObjectMaterials(GameObject* target, GameObject* source);

}  // namespace gob

#endif  // ZANVIL_OBJECTS_RENDER_PLUGIN_RENDER_PLUGIN_H_

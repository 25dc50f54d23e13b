// The material (reskin) mode: the player points at a mesh of a placed or
// level object and gives it another material, an entry of a
// "DobMaterialList" (accept), takes up the material of the mesh under the
// pointer (back) or gives the mesh its own material back (action 13). A
// new material goes on once its textures are in, through eight pending
// jobs. The mode keeps the "Texture" budget and lists the materials in the
// coverflow by their "<list key>:<entry>" reference.
//
// What it needs of the pointer, sound, unlocks, the HUD filter and the
// level comes through `ReskinLinks`, which the program answers. Main thread
// only. Bad input: a thumbnail name that names no list and entry selects
// nothing; a job whose object went away completes without applying.
#ifndef ZANVIL_GAMEPLAY_RESKIN_RESKIN_STYLE_H_
#define ZANVIL_GAMEPLAY_RESKIN_RESKIN_STYLE_H_

#include <cstdint>
#include <string>

#include "datamodel/reference/object_reference.h"
#include "gameplay/game/game.h"
#include "objects/render_plugin/render_plugin.h"

namespace datamodel {
struct DobMaterialListEntry;
struct StoredBlock;
}  // namespace datamodel

class ReskinLinks {
 public:
  virtual ~ReskinLinks() = default;
  // Whether the coverflow offers an entry: its unlock data, and the HUD
  // filter panel's choice.
  virtual bool IsUnlocked(const datamodel::DobMaterialListEntry& entry, const datamodel::StoredBlock& block) = 0;
  virtual bool PassesHudFilter(const datamodel::DobMaterialListEntry& entry,
                               const datamodel::StoredBlock& block) = 0;
  // The segment from the camera through the pointer into the world (its
  // start and whole length); false while there is no view.
  virtual bool PointerSegment(cVector* origin, cVector* delta) = 0;
  // The entry's texture set: requested (counted), released, and whether
  // every texture it names is in.
  virtual void AcquireTextures(const datamodel::DobMaterialListEntry& entry) = 0;
  virtual void ReleaseTextures(const datamodel::DobMaterialListEntry& entry) = 0;
  virtual bool TexturesLoaded(const datamodel::DobMaterialListEntry& entry) = 0;
  virtual void PlaySoundByName(const char* name) = 0;
  virtual void PlayAudioEvent(int32_t event) = 0;
  virtual void SetLevelChanged() = 0;
  // The creative chains hear of a mesh (the picked triangles' material id)
  // that took a different material.
  virtual void MaterialChanged(gob::GameObject* object, int32_t mesh) = 0;
  // The game mode of the user slots, where locked materials are no bar.
  virtual bool UserSlotMode() = 0;
  virtual bool OnHome() = 0;
  virtual void HideCoverflow() = 0;
  // A job put the material on the mesh: for the run's report.
  virtual void Reskinned(gob::GameObject* object, int32_t mesh, const char* material) = 0;
};

class ReskinStyle : public ToolStyle {
 public:
  static constexpr int32_t kJobs = 8;
  static constexpr int32_t kActionRestore = 13;
  static constexpr int32_t kAudioReskin = 19;

  static ReskinStyle& Get();
  void SetLinks(ReskinLinks* links) { mLinks = links; }

  Kind GetKind() const override { return Kind::kReskin; }
  ActivityMode GetActivityMode() const override { return ActivityMode::Reskin; }
  const char* GetShortName() const override { return "MATERIAL"; }
  const char* GetStyleName() const override { return "ReskinStyle"; }
  const char* GetTitleKey() const override { return "$GUI_MODE_TITLE_RESKIN"; }
  const char* GetBodyKey() const override { return "$GUI_MODE_BODY_RESKIN"; }
  void OnGameStart() override;
  void Enter() override;
  void Leave() override;
  void Update(GameActionSet& actions) override;
  void SelectByName(const char* name) override;
  void FillThumbnails() override;
  bool SupportsFiltering() const override { return true; }

  // Every object's meshes get their own materials back (a level reload).
  void RestoreAll();
  // The listed entry whose texture is the mesh's texture now, with its
  // reference; null when the mesh carries no listed material.
  static const datamodel::DobMaterialListEntry* FindAppliedMaterial(gob::GameObject* object, int32_t mesh,
                                                                    gob::MaterialReference* reference);
  // Selects the material the reference names; false when it names none.
  bool Select(const gob::MaterialReference& reference);

  const gob::MaterialReference& Selected() const { return mSelected; }
  int32_t PendingJobs() const;

 private:
  struct Job {
    bool active = false;
    int32_t mesh = 0;
    gob::MaterialReference material;
    datamodel::ObjectReference target;
  };
  void ClearJobs();
  void RunJobs();
  bool StartJob(gob::GameObject* object, int32_t mesh);
  gob::GameObject* Pick(int32_t* mesh);
  bool Locked(const datamodel::DobMaterialListEntry* entry, const gob::MaterialReference& reference);
  void ReleaseSelected();
  void ShowToolText();

  ReskinLinks* mLinks = nullptr;
  gob::MaterialReference mSelected;
  const datamodel::DobMaterialListEntry* mSelectedEntry = nullptr;
  Job mJobs[kJobs];
  std::string mShownText;
};

#endif  // ZANVIL_GAMEPLAY_RESKIN_RESKIN_STYLE_H_

// Stored records of the game's objects and levels, registered as data types.
//
// These are the records that object templates, placed objects, levels and
// puzzles are made of in data resources: two-dimensional vectors, filter
// categories and small name lists; the AI, animation, creature, physics,
// render and effects descriptors of one object part; object templates and
// placed objects; layouts, puzzles and chains. Each struct is the stored
// layout byte for byte (packed, little-endian, `bool` a 32-bit word), with
// the registered name in `kStoredName`; its `DataTypeInfo` is `g<Name>Type`.
//
// Stored addresses stay 32-bit offsets (`StoredString`, `StoredArray<T>`)
// resolved against the block that holds the record; a `reference` word is a
// `Handle32` that its owner sets, and stays 0 in stored data. Each type's
// relocator validates its address words against the block (stored_offset.h)
// and refuses a block whose words lie outside it.
//
// `AddObjectSchemaTypes` adds every type here for registration; call it
// before `BindDataTypes` (repeating it does nothing). Main thread only.
#ifndef ZANVIL_DATAMODEL_SCHEMA_OBJECTS_SCHEMA_OBJECTS_H_
#define ZANVIL_DATAMODEL_SCHEMA_OBJECTS_SCHEMA_OBJECTS_H_

#include <cstdint>

#include "datamodel/core/data_types.h"
#include "datamodel/core/schema.h"
#include "datamodel/core/stored_offset.h"

namespace datamodel {

// Besides the types declared below, this also adds the two of level_zones.h, which this header
// does not include.
void AddObjectSchemaTypes();

#pragma pack(push, 1)

// --- vectors, filter categories and name lists ---

// A palette filter category: where it is offered, and its display string id.
struct FilterCategoryDescriptor {
  static constexpr const char* kStoredName = "FilterCategoryDescriptor";
  // From here to InWeather there are eleven flags of one 32-bit word each, 44 bytes in all.
  uint32_t IsTheme;
  uint32_t InObjectPlacement;
  uint32_t InPaint;
  uint32_t InReskin;
  uint32_t InSprite;
  uint32_t InStickyTag;
  uint32_t InProps;
  uint32_t InCreatures;
  uint32_t InAcetates;
  uint32_t InFlipBooks;
  uint32_t InWeather;
  StoredString StringID;

  // The argument at is where the record starts in the block, and member offsets are added to it by
  // hand. StringID follows eleven words, so a record at 100 has its text field at 144.
  static bool Relocate(Relocation& r, uint32_t at) { return r.Text(at + 44); }
};

// A filter category named by its name.
struct FilterCategoryDescriptorEntry {
  static constexpr const char* kStoredName = "FilterCategoryDescriptorEntry";
  StoredString FilterCategory;

  // The text opens the record, so its offset is the record's own.
  static bool Relocate(Relocation& r, uint32_t at) { return r.Text(at); }
};

// Two plain floats with no stored address, so there is no Relocate. PluginPhysicsShape still
// passes this type to Relocation::Array, which therefore accepts element types without one.
struct Vector2D {
  static constexpr const char* kStoredName = "Vector2D";
  float X;
  float Y;
};

// The only variable array of texts: its texts are not followed.
struct ShaderCoreGenesis {
  static constexpr const char* kStoredName = "ShaderCoreGenesis";
  StoredArray<StoredString> AnimationNames;

  // LeafArray is given an element size and no element type, so no Relocate of an element is named
  // here. The 8 is the size of one StoredString and must change with it.
  static bool Relocate(Relocation& r, uint32_t at) { return r.LeafArray(at, 8); }
};

struct TextureDescriptor {
  static constexpr const char* kStoredName = "TextureDescriptor";
  // An asset client takes 20 bytes, which puts TextureName at 20. The same 20 goes into the
  // offsets of AnimatedModel, PluginRenderDescriptor and Layout.
  DobAssetClient AssetClient;
  StoredString TextureName;

  static bool Relocate(Relocation& r, uint32_t at) { return r.Text(at + 20); }
};

struct DobThumbnailListEntry {
  static constexpr const char* kStoredName = "DobThumbnailListEntry";
  StoredString Filename;

  static bool Relocate(Relocation& r, uint32_t at) { return r.Text(at); }
};

struct DobThumbnailList {
  static constexpr const char* kStoredName = "DobThumbnailList";
  StoredArray<DobThumbnailListEntry> Thumbnails;

  // Naming the element type is what lets relocation reach the Filename inside each element, and
  // not only the array field itself.
  static bool Relocate(Relocation& r, uint32_t at) { return r.Array<DobThumbnailListEntry>(at); }
};

// --- AI, animation and creature parts of an object part ---

// Behaviour, motor, predator/prey roles and detection ranges.
struct PluginAIDescriptor {
  static constexpr const char* kStoredName = "PluginAIDescriptor";
  int32_t Behaviour;
  // Flags are declared uint32_t because a C++ bool usually takes one byte, which in a packed
  // struct would shift each later member away from its stored offset.
  uint32_t MotorControlledByPhysicsSwitch;
  float MoveSpeed;
  float MotorTorque;
  uint32_t TractionControl;
  float AccelerationRatio;
  float EngineBrakingTorque;
  float MotorOscillationFreq;
  float MotorOscillationDutyCycle;
  uint32_t Predator;
  uint32_t Prey;
  float ApproachDetectRange;
  float ApproachCancelRange;
  float ThreatDetectRange;
  float ThreatCancelRange;
};

// One motion slot of an animation actor; `mpMotion` is a run-time link.
struct DobTrevoActorMotion {
  static constexpr const char* kStoredName = "DobTrevoActorMotion";
  float mStartTime;
  float mTransitionTime;
  Handle32 mpMotion;
  uint32_t mFlags;
};

// There is no Relocate because the record holds only numbers and handles, and a handle is not a
// stored offset.
struct DobTrevoActor {
  static constexpr const char* kStoredName = "DobTrevoActor";
  // Three slots in place, 3 x 16 = 48 bytes. A fourth would move the members after it and raise
  // the asserted size from 64 to 80.
  DobTrevoActorMotion mMotions[3];
  Handle32 mpMesh;
  Handle32 mpSkeleton;
  float mTimeOld;
  uint32_t mFlags;
};

// `mpMotionRef` and `mpMotionBank` are resolved from the name at run time
// and cleared again when that motion bank goes.
struct AnimationState {
  static constexpr const char* kStoredName = "AnimationState";
  StoredString AnimationName;
  uint32_t CanBeInterrupted;
  uint32_t MinNumRepeats;
  uint32_t MaxNumRepeats;
  float PickingWeight;
  // Both handles take 4 bytes even in a 64-bit build, where a raw pointer would take 8 and break
  // the 32-byte record.
  Handle32 mpMotionRef;
  Handle32 mpMotionBank;

  // Only the name is visited; the two handles are left as they are.
  static bool Relocate(Relocation& r, uint32_t at) { return r.Text(at); }
};

struct PluginAnimationDescriptor {
  static constexpr const char* kStoredName = "PluginAnimationDescriptor";
  StoredArray<AnimationState> IdleAnimationStates;
  StoredArray<AnimationState> ReactionAnimationStates;
  DobAssetClient mSkeletonAssetClient;
  StoredString MeshName;
  StoredString ModelName;
  StoredString PreviewAnimationName;
  int32_t Lighting;
  uint32_t Colour;
  int32_t ShadowType;
  uint32_t ShadowReciever;
  uint32_t Hidden;
  uint32_t Fadeable;
  float FadeLevel;

  // The arrays are at 0 and 8 and the asset client at 16, so MeshName is at 16 + 20 = 36 and the
  // other two texts follow at 44 and 52. The && chain stops at the first field refused, so true
  // means that all five were accepted.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<AnimationState>(at) && r.Array<AnimationState>(at + 8) && r.Text(at + 36) &&
           r.Text(at + 44) && r.Text(at + 52);
  }
};

// This record has the size of AnimationState but not its layout: MinNumRepeats is at 8 here and at
// 12 there. Naming the wrong one as an element type would still satisfy the size checks and
// misread the words in between.
struct CreatureAnimation {
  static constexpr const char* kStoredName = "CreatureAnimation";
  StoredString AnimationName;
  uint32_t MinNumRepeats;
  uint32_t MaxNumRepeats;
  float PickingWeight;
  float MovementSpeed;
  Handle32 mpMotionRef;
  Handle32 mpMotionBank;

  static bool Relocate(Relocation& r, uint32_t at) { return r.Text(at); }
};

struct AnimatedModel {
  static constexpr const char* kStoredName = "AnimatedModel";
  DobAssetClient mSkeletonAssetClient;
  StoredString MeshName;
  StoredString ModelName;
  int32_t Lighting;
  uint32_t Colour;
  int32_t ShadowType;
  uint32_t ShadowReciever;
  uint32_t Hidden;
  uint32_t Fadeable;
  float FadeLevel;

  // The asset client takes the first 20 bytes and MeshName the next 8, so ModelName is at 28.
  static bool Relocate(Relocation& r, uint32_t at) { return r.Text(at + 20) && r.Text(at + 28); }
};

struct PluginCreatureDescriptor {
  static constexpr const char* kStoredName = "PluginCreatureDescriptor";
  // The model and the two animations after it are stored in place, so a change in the size of
  // either type moves all that follows in this record and in GameObjectDescriptor.
  AnimatedModel Model;
  CreatureAnimation PlacementAnimation;
  CreatureAnimation PlacementToIdleAnimation;
  StoredArray<CreatureAnimation> IdleAnimations;
  StoredArray<CreatureAnimation> MovingAnimations;
  StoredArray<CreatureAnimation> ReactionAnimations;
  uint32_t IsCreature;
  StoredString PreviewAnimationName;
  float MaxSlope;
  float MaxTurningAngle;

  // The records start at 0, 64 and 64 + 32 = 96, and the arrays at 96 + 32 = 128, then 136 and
  // 144. IsCreature takes the word at 152, which leaves PreviewAnimationName at 156.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Record<AnimatedModel>(at) && r.Record<CreatureAnimation>(at + 64) &&
           r.Record<CreatureAnimation>(at + 96) && r.Array<CreatureAnimation>(at + 128) &&
           r.Array<CreatureAnimation>(at + 136) && r.Array<CreatureAnimation>(at + 144) && r.Text(at + 156);
  }
};

// --- physics part ---

struct PluginPhysicsCircle {
  static constexpr const char* kStoredName = "PluginPhysicsCircle";
  Vector2D Pos;
  float Radius;
};

// A collision polygon.
struct PluginPhysicsShape {
  static constexpr const char* kStoredName = "PluginPhysicsShape";
  StoredArray<Vector2D> Vertices;
  StoredString Name;

  // Name comes straight after the 8-byte array field. The vertices are plain floats, so there are
  // no addresses inside the elements.
  static bool Relocate(Relocation& r, uint32_t at) { return r.Array<Vector2D>(at) && r.Text(at + 8); }
};

// `Attach` and `Type` select the attach mode and the joint kind.
struct PluginPhysicsJoint {
  static constexpr const char* kStoredName = "PluginPhysicsJoint";
  Vector2D Offset;
  Vector2D OffsetOnAttached;
  int32_t Attach;
  int32_t Type;
  float MaxDistance;
  float MinAngle;
  float MaxAngle;
};

struct LauncherDef {
  static constexpr const char* kStoredName = "LauncherDef";
  Vector2D LaunchOffset;
  uint32_t IsLauncher;
  StoredString LaunchesObject;
  float LaunchAngle;
  float LaunchSpeed;
  float LaunchProjectileAngle;
  float LaunchRecoilRatio;
  int32_t LaunchAmmoCount;
  float LaunchReloadTime;

  // LaunchOffset takes 8 bytes and IsLauncher 4, so the object name is at 12.
  static bool Relocate(Relocation& r, uint32_t at) { return r.Text(at + 12); }
};

struct PluginPhysicsDescriptor_CentreOfMassOverride {
  static constexpr const char* kStoredName = "PluginPhysicsDescriptor_CentreOfMassOverride";
  uint32_t EnableOverride;
  float X;
  float Y;
};

struct SpringPadData {
  static constexpr const char* kStoredName = "SpringPadData";
  float SpringPadPower;
  float SpringPadExtension;
  float SpringPadAngle;
  float SpringPadDamping;
  uint32_t SpringPadRecovers;
};

// Hook positions are three-dimensional.
struct HookPointData {
  static constexpr const char* kStoredName = "HookPointData";
  StoredArray<Vector_3D> HookPointPos;
  uint32_t EnableDefaultHookPoint;

  // The points are plain floats, so the array field is the only address here.
  static bool Relocate(Relocation& r, uint32_t at) { return r.Array<Vector_3D>(at); }
};

// Body, collision shapes and the settings of every gadget an object can be.
struct PluginPhysicsDescriptor {
  static constexpr const char* kStoredName = "PluginPhysicsDescriptor";
  StoredArray<PluginPhysicsShape> Polygons;
  // The next records lie in place, and Relocate relies on where they start: Joint 8, Circle 44,
  // Launcher 56, GravityVector 100, CentreOfMassOverride 108, SpringPad 120, HookPoints 140 and
  // ObjectCollisionAsset 152, which ends at 172.
  PluginPhysicsJoint Joint;
  PluginPhysicsCircle Circle;
  LauncherDef Launcher;
  Vector2D GravityVector;
  PluginPhysicsDescriptor_CentreOfMassOverride CentreOfMassOverride;
  SpringPadData SpringPad;
  HookPointData HookPoints;
  DobAssetClient ObjectCollisionAsset;
  float Mass;
  int32_t Shape;
  // Mass and Shape take 172 and 176, so this text is at 180. It is a separate member from
  // ObjectCollisionAsset, which is stored earlier.
  StoredString ObjectCollisionMesh;
  float Drag;
  uint32_t CannotBeBlown;
  float StabiliseRotation;
  float Buoyancy;
  float Friction;
  float Restitution;
  uint32_t Sharp;
  uint32_t Burstable;
  uint32_t DestroyOnContact;
  uint32_t MagneticMetal;
  uint32_t LockRotation;
  uint32_t Balloon;
  uint32_t BallonLiftsForFree;
  float WeightBalloonCanLift;
  int32_t Glue;
  float FanPower;
  float FanAngle;
  float MagnetPower;
  float BombPower;
  float RocketPower;
  float RocketAngle;
  uint32_t RocketAntiGrav;
  float BouncerPower;
  float BouncerRecycleTime;
  uint32_t GravityMachine;
  uint32_t Teleporter;
  uint32_t TeleporterVortex;
  uint32_t Hook;
  uint32_t Sensor;
  uint32_t SensorSolidInEditMode;
  uint32_t Button;
  uint32_t ButtonLatching;
  uint32_t BoomBlockButton;
  int32_t ButtonsRequired;
  float ButtonImpactVelocityRequired;
  float ActivationTime;
  uint32_t Telephone;
  uint32_t Eater;
  uint32_t Edible;
  uint32_t Cauldron;
  uint32_t CauldronIngredient;
  uint32_t BuildingBlock;
  uint32_t BuildingBlockLayer1;
  uint32_t BuildingBlockLayer2;
  uint32_t AutoKillChildren;
  uint32_t IcarusWings;
  uint32_t MatchRotationOnTeleport;
  StoredString CollisionEvent;

  // Visits only the parts that hold stored addresses: the polygon array, the launcher's object
  // name, the hook point array and the two texts. Joint, Circle, GravityVector,
  // CentreOfMassOverride and SpringPad are plain words and are passed over. With the descriptor at
  // 0, the launcher's text field is found at 56 + 12 = 68.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<PluginPhysicsShape>(at) && r.Record<LauncherDef>(at + 56) &&
           r.Record<HookPointData>(at + 140) && r.Text(at + 180) && r.Text(at + 376);
  }
};

// --- render, effects and selection-effect descriptors ---

struct RenderPoint {
  static constexpr const char* kStoredName = "RenderPoint";
  float X;
  float Y;
};

struct PluginRenderDescriptor {
  static constexpr const char* kStoredName = "PluginRenderDescriptor";
  RenderPoint Position;
  DobAssetClient PickingCollisionAssetHigh;
  DobAssetClient PickingCollisionAssetLow;
  StoredString MeshName;
  StoredString PickingCollisionMesh;
  StoredString PickingCollisionMeshHIGH;
  int32_t Lighting;
  uint32_t Colour;
  int32_t ShadowType;
  uint32_t ShadowReciever;
  uint32_t Hidden;
  uint32_t Fadeable;
  float FadeLevel;

  // Position (8) and two asset clients (2 x 20) put MeshName at 48, with the two picking mesh
  // names 8 bytes apart after it.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Text(at + 48) && r.Text(at + 56) && r.Text(at + 64);
  }
};

// One effect attached to an object; `Purpose` selects when it plays.
struct GameObjectDescriptorOrviEffect {
  static constexpr const char* kStoredName = "GameObjectDescriptorOrviEffect";
  Vector_3D Position;
  int32_t Purpose;
  StoredString OefName;
  float BlendWeight;
  uint32_t PostProTint;
  uint32_t ParticleTint;
  float Rotation;
  uint32_t TracksObjectPosition;
  uint32_t IgnoreObjectRotation;
  uint32_t DestroyVFXImmediatelyOnObjectDestruction;
  StoredString SFXEventStart;
  StoredString SFXEventStop;

  // Position and Purpose take 12 + 4 bytes, so OefName is at 16. The seven words from BlendWeight
  // on fill 24 to 51, which puts the two sound texts at 52 and 60.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Text(at + 16) && r.Text(at + 52) && r.Text(at + 60);
  }
};

// Attached effects and the slew limits of the motion-driven sound parameters.
struct PluginVFXDescriptor {
  static constexpr const char* kStoredName = "PluginVFXDescriptor";
  StoredArray<GameObjectDescriptorOrviEffect> Effects;
  float MaxAudioLinearVelocitySlew_MetresPerSecondPerSecond;
  float MaxAudioAngularVelocitySlew_DegreesPerSecondPerSecond;
  float MaxAudioContactSlew_PercentPerSecond;

  // The slew limits are plain floats, so the effect array is the only field to visit; the three
  // texts of each effect are reached through its element type.
  static bool Relocate(Relocation& r, uint32_t at) { return r.Array<GameObjectDescriptorOrviEffect>(at); }
};

struct SelectionEffectWiskel {
  static constexpr const char* kStoredName = "SelectionEffectWiskel";
  StoredString WiskelName;

  static bool Relocate(Relocation& r, uint32_t at) { return r.Text(at); }
};

struct SelectionEffectDescriptor {
  static constexpr const char* kStoredName = "SelectionEffectDescriptor";
  StoredArray<SelectionEffectWiskel> Wiskels;

  // Since the element type has a Relocate of its own, the names in this array can be followed,
  // unlike the texts in ShaderCoreGenesis.
  static bool Relocate(Relocation& r, uint32_t at) { return r.Array<SelectionEffectWiskel>(at); }
};

// --- object templates and placed objects ---

// One part of an object template: its six sub-descriptors in place.
struct GameObjectDescriptor {
  static constexpr const char* kStoredName = "GameObjectDescriptor";
  PluginAIDescriptor AI;
  PluginAnimationDescriptor Animation;
  PluginPhysicsDescriptor Physics;
  PluginRenderDescriptor Render;
  PluginVFXDescriptor VFX;
  PluginCreatureDescriptor Creature;
  StoredString Name;
  uint32_t CanBePlaced;

  // Each offset is the sum of the sizes before it: 60, 60 + 88 = 148, 148 + 384 = 532, 532 + 100 =
  // 632, 632 + 20 = 652 and 652 + 172 = 824 for Name. PluginAIDescriptor at 0 is not visited
  // because it has no address words and no Relocate. When a sub-descriptor grows, each offset
  // after it must grow by the same amount.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Record<PluginAnimationDescriptor>(at + 60) && r.Record<PluginPhysicsDescriptor>(at + 148) &&
           r.Record<PluginRenderDescriptor>(at + 532) && r.Record<PluginVFXDescriptor>(at + 632) &&
           r.Record<PluginCreatureDescriptor>(at + 652) && r.Text(at + 824);
  }
};

// An object template. `pDataObject` is the 32-bit slot of the run-time link
// to the entry's data object: a `Handle32` that its owner sets.
struct GameObjectDictionaryEntry {
  static constexpr const char* kStoredName = "GameObjectDictionaryEntry";
  StoredArray<GameObjectDescriptor> ObjectDescriptors;
  StoredArray<FilterCategoryDescriptorEntry> FilterCategories;
  FilterCategoryDescriptorEntry ThemeForUnlockingOverride;
  // Relocate leaves this word alone, as a run-time link is not an offset into the block.
  int32_t pDataObject;
  StoredString ToolTipName;
  StoredString ObjectPlacedSound;
  int32_t UnlockThreshold;
  uint32_t Magnet;
  uint32_t ArchitecturalProp;
  uint32_t WorldObject;
  uint32_t FreeZanvilObject;
  int32_t Pickup;
  uint32_t PuzzleLoader;
  uint32_t LevelLoader;
  uint32_t ScreenLoader;
  uint32_t ScaleObject;
  float OverrideScaleFactor;
  uint32_t PlaceVertical;
  uint32_t CannotBePlacedOnEdge;
  uint32_t OverrideInitialRotationAngle;
  float InitialRotationAngle;

  // The entry at 16 is a record in place, so it goes through Record and not Array. It ends at 24,
  // where pDataObject is skipped, and the two texts follow at 28 and 36. The first array leads
  // down through each part into all of its nested arrays and texts.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<GameObjectDescriptor>(at) && r.Array<FilterCategoryDescriptorEntry>(at + 8) &&
           r.Record<FilterCategoryDescriptorEntry>(at + 16) && r.Text(at + 28) && r.Text(at + 36);
  }
};

// One placed object of a layout or puzzle, naming its template.
struct GameObjectInstance {
  static constexpr const char* kStoredName = "GameObjectInstance";
  Vector2D ObjectPosition;
  StoredString ObjectInstanceName;
  StoredString ObjectDefinitionName;
  float ObjectOrientation;
  uint32_t ObjectXFlip;
  uint32_t KeyObject;
  uint32_t DontCameraTrack;
  uint32_t FailIfFallsOut;
  StoredString AttachHookToObject;

  // The two names follow ObjectPosition at 8 and 16. Five words from ObjectOrientation to
  // FailIfFallsOut fill 24 to 43, so AttachHookToObject is at 44.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Text(at + 8) && r.Text(at + 16) && r.Text(at + 44);
  }
};

// --- layouts, puzzles and chains ---

struct PuzzleObjectName {
  static constexpr const char* kStoredName = "PuzzleObjectName";
  StoredString ObjectName;

  static bool Relocate(Relocation& r, uint32_t at) { return r.Text(at); }
};

// One goal of a puzzle.
struct PuzzleObjective {
  static constexpr const char* kStoredName = "PuzzleObjective";
  StoredArray<PuzzleObjectName> ObjectList;
  int32_t ObjectiveType;
  StoredString ObjectA;
  StoredString ObjectB;
  float Time;
  int32_t ObjectiveCondition;
  uint32_t CategoriesIncludePlayerObjects;
  int32_t Counter;

  // ObjectiveType takes the word at 8 between the array and the texts, so ObjectA is at 12, not 8,
  // and ObjectB at 20.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<PuzzleObjectName>(at) && r.Text(at + 12) && r.Text(at + 20);
  }
};

struct SolutionKitObject {
  static constexpr const char* kStoredName = "SolutionKitObject";
  StoredString ObjectDefinitionName;

  static bool Relocate(Relocation& r, uint32_t at) { return r.Text(at); }
};

struct SolutionKit {
  static constexpr const char* kStoredName = "SolutionKit";
  StoredArray<SolutionKitObject> SolutionKitObjects;

  // Puzzle leads to its kits, each kit to its objects and each object to its name, so this call is
  // the middle step of three.
  static bool Relocate(Relocation& r, uint32_t at) { return r.Array<SolutionKitObject>(at); }
};

// A rectangle where objects may be placed, or may not when `BlocksPlacement`
// is set.
struct PlacementRegion {
  static constexpr const char* kStoredName = "PlacementRegion";
  StoredString Name;
  uint32_t BlocksPlacement;
  float minX;
  float minY;
  float maxX;
  float maxY;

  // Only Name is visited; the flag and the four bounds are used as stored.
  static bool Relocate(Relocation& r, uint32_t at) { return r.Text(at); }
};

// One shot of a level or puzzle preview.
struct PreviewCamera {
  static constexpr const char* kStoredName = "PreviewCamera";
  Vector2D LookAtPosition;
  StoredString Name;
  float Duration;
  float Hold;
  float Distance;
  float XOffset;
  float YOffset;
  uint32_t UseThisAsPostPreviewCamera;

  // The 8 skips LookAtPosition, a Vector2D in place.
  static bool Relocate(Relocation& r, uint32_t at) { return r.Text(at + 8); }
};

// A puzzle of a layout: its objects, objectives, kits, regions and preview
// shots, spark boundaries and limits.
struct Puzzle {
  static constexpr const char* kStoredName = "Puzzle";
  // These are the same GameObjectInstance records that Layout::LayoutObjects holds, so a change to
  // that struct affects the objects of puzzles and of levels alike.
  StoredArray<GameObjectInstance> PuzzleObjects;
  StoredArray<PuzzleObjective> PuzzleObjectives;
  StoredArray<SolutionKit> PuzzleSolutionKits;
  StoredArray<PlacementRegion> PuzzlePlacementRegions;
  StoredArray<PreviewCamera> PreviewCameras;
  StoredString PuzzleName;
  StoredString HALPuzzleDescriptionStringID;
  uint32_t Hidden;
  uint32_t IsContraptionPuzzle;
  uint32_t IsPickupPuzzle;
  uint32_t CameraTrackAllUserObjects;
  int32_t PostPreviewCameraDistanceIndex;
  int32_t Par3SparkBoundary;
  int32_t Par2SparkBoundary;
  int32_t Mabbin3SparkBoundary;
  int32_t Mabbin2SparkBoundary;
  int32_t PuzzleObjectLimit;
  int32_t SparksForVictory;

  // The arrays are 8 bytes apart from 0 to 32 and the two texts follow at 40 and 48; the words
  // from Hidden on need no relocation. A refusal inside one nested record, such as the text of one
  // objective, makes the whole puzzle fail.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<GameObjectInstance>(at) && r.Array<PuzzleObjective>(at + 8) &&
           r.Array<SolutionKit>(at + 16) && r.Array<PlacementRegion>(at + 24) &&
           r.Array<PreviewCamera>(at + 32) && r.Text(at + 40) && r.Text(at + 48);
  }
};

// Chain positions are three-dimensional.
struct ChainLink {
  static constexpr const char* kStoredName = "ChainLink";
  Vector_3D Position;
  int32_t Type;
  uint32_t SuccessCount;
};

struct Chain {
  static constexpr const char* kStoredName = "Chain";
  StoredArray<ChainLink> Links;

  // ChainLink has no address words, so checking the array field is all that a chain needs.
  static bool Relocate(Relocation& r, uint32_t at) { return r.Array<ChainLink>(at); }
};

// A loader that leads to another level, with its spark thresholds.
struct LevelLoaderData {
  static constexpr const char* kStoredName = "LevelLoaderData";
  StoredString LevelName;
  StoredString LevelLoaderName;
  int32_t VisibleThreshold;
  int32_t UnlockThreshold;
  int32_t NumSparksInLevel;

  // The two names stand first, 8 bytes each, ahead of the plain counters.
  static bool Relocate(Relocation& r, uint32_t at) { return r.Text(at) && r.Text(at + 8); }
};

// One level: placed objects, puzzles, preview shots, chains and level
// loaders; camera and fall-out rectangles, music, theme and ambience.
struct Layout {
  static constexpr const char* kStoredName = "Layout";
  StoredArray<GameObjectInstance> LayoutObjects;
  // Each puzzle carries objects and preview shots of its own, apart from LayoutObjects and
  // PreviewCameras of the layout.
  StoredArray<Puzzle> LayoutPuzzles;
  StoredArray<PreviewCamera> PreviewCameras;
  StoredArray<Chain> Chains;
  StoredArray<LevelLoaderData> LevelLoaders;
  DobAssetClient DefaultCreationAsset;
  StoredString LayoutName;
  int32_t PostPreviewCameraDistanceIndex;
  // Eleven floats run from here to ZanvilChainBackPlanePositionZ, bytes 72 to 115.
  float CameraMoveXMin;
  float CameraMoveXMax;
  float CameraMoveYMin;
  float CameraMoveYMax;
  float ObjectFailXMin;
  float ObjectFailXMax;
  float ObjectFailYMin;
  float ObjectFailYMax;
  float ZanvilChainBackPlanePositionX;
  float ZanvilChainBackPlanePositionY;
  float ZanvilChainBackPlanePositionZ;
  StoredString MusicSequence;
  StoredString Theme;
  StoredString AmbienceStartEvent;
  StoredString AmbienceStopEvent;
  StoredString DefaultCreation;

  // The five arrays step by 8 from 0 to 32, and the asset client at 40 puts LayoutName at 40 + 20
  // = 60. The index and the eleven floats after it take 12 x 4 = 48 bytes from 68, so the last
  // five texts begin at 116 and again step by 8. As layouts hold puzzles and chains, this one call
  // covers the level's whole tree of records.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Array<GameObjectInstance>(at) && r.Array<Puzzle>(at + 8) && r.Array<PreviewCamera>(at + 16) &&
           r.Array<Chain>(at + 24) && r.Array<LevelLoaderData>(at + 32) && r.Text(at + 60) &&
           r.Text(at + 116) && r.Text(at + 124) && r.Text(at + 132) && r.Text(at + 140) && r.Text(at + 148);
  }
};

// Ties a level to its theme; `FilterCategories` is a single entry.
struct ThemeOfLevelIdentifier {
  static constexpr const char* kStoredName = "ThemeOfLevelIdentifier";
  FilterCategoryDescriptorEntry FilterCategories;
  StoredString LevelName;

  // The category entry is 8 bytes in place, so LevelName is at 8.
  static bool Relocate(Relocation& r, uint32_t at) {
    return r.Record<FilterCategoryDescriptorEntry>(at) && r.Text(at + 8);
  }
};

struct ThemeToLevelLinker {
  static constexpr const char* kStoredName = "ThemeToLevelLinker";
  StoredArray<ThemeOfLevelIdentifier> ThemeLevelData;

  static bool Relocate(Relocation& r, uint32_t at) { return r.Array<ThemeOfLevelIdentifier>(at); }
};

// A camera placement.
struct GameObjectNatalCamera {
  static constexpr const char* kStoredName = "GameObjectNatalCamera";
  // A Vector_3D and three floats, 12 + 12 = 24 bytes, with no stored address and so no Relocate.
  Vector_3D Position;
  float Distance;
  float Tilt;
  float Rotate;
};

#pragma pack(pop)

// These checks stop the build when a struct no longer has its stored size, and the same numbers
// are given to DefineDataType. They see only the total: moving a text past a word keeps the size
// but changes its offset, so the literals in Relocate must be worked out again whenever members
// are reordered. In LauncherDef, for example, swapping IsLauncher and LaunchesObject would still
// give 44 bytes but move the text from 12 to 8.
static_assert(sizeof(FilterCategoryDescriptor) == 52, "stored FilterCategoryDescriptor");
static_assert(sizeof(FilterCategoryDescriptorEntry) == 8, "stored FilterCategoryDescriptorEntry");
static_assert(sizeof(Vector2D) == 8, "stored Vector2D");
static_assert(sizeof(ShaderCoreGenesis) == 8, "stored ShaderCoreGenesis");
static_assert(sizeof(TextureDescriptor) == 28, "stored TextureDescriptor");
static_assert(sizeof(DobThumbnailListEntry) == 8, "stored DobThumbnailListEntry");
static_assert(sizeof(DobThumbnailList) == 8, "stored DobThumbnailList");
static_assert(sizeof(PluginAIDescriptor) == 60, "stored PluginAIDescriptor");
static_assert(sizeof(DobTrevoActorMotion) == 16, "stored DobTrevoActorMotion");
static_assert(sizeof(DobTrevoActor) == 64, "stored DobTrevoActor");
static_assert(sizeof(AnimationState) == 32, "stored AnimationState");
static_assert(sizeof(PluginAnimationDescriptor) == 88, "stored PluginAnimationDescriptor");
static_assert(sizeof(CreatureAnimation) == 32, "stored CreatureAnimation");
static_assert(sizeof(AnimatedModel) == 64, "stored AnimatedModel");
static_assert(sizeof(PluginCreatureDescriptor) == 172, "stored PluginCreatureDescriptor");
static_assert(sizeof(PluginPhysicsCircle) == 12, "stored PluginPhysicsCircle");
static_assert(sizeof(PluginPhysicsShape) == 16, "stored PluginPhysicsShape");
static_assert(sizeof(PluginPhysicsJoint) == 36, "stored PluginPhysicsJoint");
static_assert(sizeof(LauncherDef) == 44, "stored LauncherDef");
static_assert(sizeof(PluginPhysicsDescriptor_CentreOfMassOverride) == 12,
              "stored PluginPhysicsDescriptor_CentreOfMassOverride");
static_assert(sizeof(SpringPadData) == 20, "stored SpringPadData");
static_assert(sizeof(HookPointData) == 12, "stored HookPointData");
static_assert(sizeof(PluginPhysicsDescriptor) == 384, "stored PluginPhysicsDescriptor");
static_assert(sizeof(RenderPoint) == 8, "stored RenderPoint");
static_assert(sizeof(PluginRenderDescriptor) == 100, "stored PluginRenderDescriptor");
static_assert(sizeof(GameObjectDescriptorOrviEffect) == 68, "stored GameObjectDescriptorOrviEffect");
static_assert(sizeof(PluginVFXDescriptor) == 20, "stored PluginVFXDescriptor");
static_assert(sizeof(SelectionEffectWiskel) == 8, "stored SelectionEffectWiskel");
static_assert(sizeof(SelectionEffectDescriptor) == 8, "stored SelectionEffectDescriptor");
static_assert(sizeof(GameObjectDescriptor) == 836, "stored GameObjectDescriptor");
static_assert(sizeof(GameObjectDictionaryEntry) == 104, "stored GameObjectDictionaryEntry");
static_assert(sizeof(GameObjectInstance) == 52, "stored GameObjectInstance");
static_assert(sizeof(PuzzleObjectName) == 8, "stored PuzzleObjectName");
static_assert(sizeof(PuzzleObjective) == 44, "stored PuzzleObjective");
static_assert(sizeof(SolutionKitObject) == 8, "stored SolutionKitObject");
static_assert(sizeof(SolutionKit) == 8, "stored SolutionKit");
static_assert(sizeof(PlacementRegion) == 28, "stored PlacementRegion");
static_assert(sizeof(PreviewCamera) == 40, "stored PreviewCamera");
static_assert(sizeof(Puzzle) == 100, "stored Puzzle");
static_assert(sizeof(ChainLink) == 20, "stored ChainLink");
static_assert(sizeof(Chain) == 8, "stored Chain");
static_assert(sizeof(LevelLoaderData) == 28, "stored LevelLoaderData");
static_assert(sizeof(Layout) == 156, "stored Layout");
static_assert(sizeof(ThemeOfLevelIdentifier) == 16, "stored ThemeOfLevelIdentifier");
static_assert(sizeof(ThemeToLevelLinker) == 8, "stored ThemeToLevelLinker");
static_assert(sizeof(GameObjectNatalCamera) == 24, "stored GameObjectNatalCamera");

// A new record needs its struct and size check above, a declaration here, a row table with its
// DefineDataType definition and an entry in the table of AddObjectSchemaTypes. Without that last
// entry, AddObjectSchemaTypes does not pass the type on.
extern DataTypeInfo gFilterCategoryDescriptorType;
extern DataTypeInfo gFilterCategoryDescriptorEntryType;
extern DataTypeInfo gVector2DType;
extern DataTypeInfo gShaderCoreGenesisType;
extern DataTypeInfo gTextureDescriptorType;
extern DataTypeInfo gDobThumbnailListEntryType;
extern DataTypeInfo gDobThumbnailListType;
extern DataTypeInfo gPluginAIDescriptorType;
extern DataTypeInfo gDobTrevoActorMotionType;
extern DataTypeInfo gDobTrevoActorType;
extern DataTypeInfo gAnimationStateType;
extern DataTypeInfo gPluginAnimationDescriptorType;
extern DataTypeInfo gCreatureAnimationType;
extern DataTypeInfo gAnimatedModelType;
extern DataTypeInfo gPluginCreatureDescriptorType;
extern DataTypeInfo gPluginPhysicsCircleType;
extern DataTypeInfo gPluginPhysicsShapeType;
extern DataTypeInfo gPluginPhysicsJointType;
extern DataTypeInfo gLauncherDefType;
extern DataTypeInfo gPluginPhysicsDescriptor_CentreOfMassOverrideType;
extern DataTypeInfo gSpringPadDataType;
extern DataTypeInfo gHookPointDataType;
extern DataTypeInfo gPluginPhysicsDescriptorType;
extern DataTypeInfo gRenderPointType;
extern DataTypeInfo gPluginRenderDescriptorType;
extern DataTypeInfo gGameObjectDescriptorOrviEffectType;
extern DataTypeInfo gPluginVFXDescriptorType;
extern DataTypeInfo gSelectionEffectWiskelType;
extern DataTypeInfo gSelectionEffectDescriptorType;
extern DataTypeInfo gGameObjectDescriptorType;
extern DataTypeInfo gGameObjectDictionaryEntryType;
extern DataTypeInfo gGameObjectInstanceType;
extern DataTypeInfo gPuzzleObjectNameType;
extern DataTypeInfo gPuzzleObjectiveType;
extern DataTypeInfo gSolutionKitObjectType;
extern DataTypeInfo gSolutionKitType;
extern DataTypeInfo gPlacementRegionType;
extern DataTypeInfo gPreviewCameraType;
extern DataTypeInfo gPuzzleType;
extern DataTypeInfo gChainLinkType;
extern DataTypeInfo gChainType;
extern DataTypeInfo gLevelLoaderDataType;
extern DataTypeInfo gLayoutType;
extern DataTypeInfo gThemeOfLevelIdentifierType;
extern DataTypeInfo gThemeToLevelLinkerType;
extern DataTypeInfo gGameObjectNatalCameraType;

// Makes "SelectionEffectDescriptor" a type the data model has a client for:
// loading or unloading its objects does no further work. The client is in
// the chain of all clients while the registration lives.
class RegisterSelectionEffectDescriptor {
 public:
  RegisterSelectionEffectDescriptor();
  // The reference is to a member, so it must not be used after the registration object is gone.
  const DataTypeClient& Client() const { return mClient; }

 private:
  // Held by value, so the client is created and destroyed together with the registration.
  DataTypeClient mClient;
};

}  // namespace datamodel

#endif  // ZANVIL_DATAMODEL_SCHEMA_OBJECTS_SCHEMA_OBJECTS_H_

/*
 * Tests the registered object types against a written table of names, sizes, offsets and counts,
 * and against real resources built in memory. Each type in the parameter list goes through two
 * tests: one compares its element table row by row with the parsed catalogue, the other writes a
 * resource with a different value in each field, loads it, reads it back, then relocates the raw
 * bytes and damaged copies of them. The plain tests cover registration order, the offset carried
 * by plain rows, a hand-written object read through the C++ structs, and a client bound to one
 * type. They share a fixture that adds the types, installs a recording host and binds, in that
 * order, and undoes the last two afterwards in reverse.
 */
#include "datamodel/schema_objects/schema_objects.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "datamodel/core/schema_check.h"
#include "datamodel/dare/dare.h"
#include "tools/dare_writer/dare_writer.h"

namespace datamodel {
namespace {

// The catalogue of these types, transcribed once: each type with its stored
// size, then one line per element: name, type, offset, count ("var" for a
// variable array), "p" when the pointer flag is set.
const char kCatalogue[] = R"(
FilterCategoryDescriptor 52
  IsTheme bool 0 1 -
  InObjectPlacement bool 4 1 -
  InPaint bool 8 1 -
  InReskin bool 12 1 -
  InSprite bool 16 1 -
  InStickyTag bool 20 1 -
  InProps bool 24 1 -
  InCreatures bool 28 1 -
  InAcetates bool 32 1 -
  InFlipBooks bool 36 1 -
  InWeather bool 40 1 -
  StringID string 44 1 p
FilterCategoryDescriptorEntry 8
  FilterCategory string 0 1 p
Vector2D 8
  X float 0 1 -
  Y float 4 1 -
ShaderCoreGenesis 8
  AnimationNames string 0 var p
TextureDescriptor 28
  AssetClient DobAssetClient 0 1 -
  TextureName filename 20 1 p
DobThumbnailListEntry 8
  Filename filename 0 1 p
DobThumbnailList 8
  Thumbnails DobThumbnailListEntry 0 var p
PluginAIDescriptor 60
  Behaviour int 0 1 -
  MotorControlledByPhysicsSwitch bool 4 1 -
  MoveSpeed float 8 1 -
  MotorTorque float 12 1 -
  TractionControl bool 16 1 -
  AccelerationRatio F32 20 1 -
  EngineBrakingTorque F32 24 1 -
  MotorOscillationFreq float 28 1 -
  MotorOscillationDutyCycle float 32 1 -
  Predator bool 36 1 -
  Prey bool 40 1 -
  ApproachDetectRange float 44 1 -
  ApproachCancelRange float 48 1 -
  ThreatDetectRange float 52 1 -
  ThreatCancelRange float 56 1 -
DobTrevoActorMotion 16
  mStartTime float 0 1 -
  mTransitionTime float 4 1 -
  mpMotion reference 8 1 p
  mFlags U32 12 1 -
DobTrevoActor 64
  mMotions DobTrevoActorMotion 0 3 -
  mpMesh reference 48 1 p
  mpSkeleton reference 52 1 p
  mTimeOld float 56 1 -
  mFlags U32 60 1 -
AnimationState 32
  AnimationName string 0 1 p
  CanBeInterrupted bool 8 1 -
  MinNumRepeats U32 12 1 -
  MaxNumRepeats U32 16 1 -
  PickingWeight float 20 1 -
  mpMotionRef reference 24 1 p
  mpMotionBank reference 28 1 p
PluginAnimationDescriptor 88
  IdleAnimationStates AnimationState 0 var p
  ReactionAnimationStates AnimationState 8 var p
  mSkeletonAssetClient DobAssetClient 16 1 -
  MeshName filename 36 1 p
  ModelName filename 44 1 p
  PreviewAnimationName string 52 1 p
  Lighting int 60 1 -
  Colour colour 64 1 -
  ShadowType int 68 1 -
  ShadowReciever bool 72 1 -
  Hidden bool 76 1 -
  Fadeable bool 80 1 -
  FadeLevel float 84 1 -
CreatureAnimation 32
  AnimationName string 0 1 p
  MinNumRepeats U32 8 1 -
  MaxNumRepeats U32 12 1 -
  PickingWeight float 16 1 -
  MovementSpeed float 20 1 -
  mpMotionRef reference 24 1 p
  mpMotionBank reference 28 1 p
AnimatedModel 64
  mSkeletonAssetClient DobAssetClient 0 1 -
  MeshName filename 20 1 p
  ModelName filename 28 1 p
  Lighting int 36 1 -
  Colour colour 40 1 -
  ShadowType int 44 1 -
  ShadowReciever bool 48 1 -
  Hidden bool 52 1 -
  Fadeable bool 56 1 -
  FadeLevel float 60 1 -
PluginCreatureDescriptor 172
  Model AnimatedModel 0 1 -
  PlacementAnimation CreatureAnimation 64 1 -
  PlacementToIdleAnimation CreatureAnimation 96 1 -
  IdleAnimations CreatureAnimation 128 var p
  MovingAnimations CreatureAnimation 136 var p
  ReactionAnimations CreatureAnimation 144 var p
  IsCreature bool 152 1 -
  PreviewAnimationName string 156 1 p
  MaxSlope float 164 1 -
  MaxTurningAngle float 168 1 -
PluginPhysicsCircle 12
  Pos Vector2D 0 1 -
  Radius float 8 1 -
PluginPhysicsShape 16
  Vertices Vector2D 0 var p
  Name string 8 1 p
PluginPhysicsJoint 36
  Offset Vector2D 0 1 -
  OffsetOnAttached Vector2D 8 1 -
  Attach int 16 1 -
  Type int 20 1 -
  MaxDistance float 24 1 -
  MinAngle float 28 1 -
  MaxAngle float 32 1 -
LauncherDef 44
  LaunchOffset Vector2D 0 1 -
  IsLauncher bool 8 1 -
  LaunchesObject string 12 1 p
  LaunchAngle float 20 1 -
  LaunchSpeed float 24 1 -
  LaunchProjectileAngle float 28 1 -
  LaunchRecoilRatio float 32 1 -
  LaunchAmmoCount int 36 1 -
  LaunchReloadTime float 40 1 -
PluginPhysicsDescriptor_CentreOfMassOverride 12
  EnableOverride bool 0 1 -
  X float 4 1 -
  Y float 8 1 -
SpringPadData 20
  SpringPadPower float 0 1 -
  SpringPadExtension float 4 1 -
  SpringPadAngle float 8 1 -
  SpringPadDamping float 12 1 -
  SpringPadRecovers bool 16 1 -
HookPointData 12
  HookPointPos Vector_3D 0 var p
  EnableDefaultHookPoint bool 8 1 -
PluginPhysicsDescriptor 384
  Polygons PluginPhysicsShape 0 var p
  Joint PluginPhysicsJoint 8 1 -
  Circle PluginPhysicsCircle 44 1 -
  Launcher LauncherDef 56 1 -
  GravityVector Vector2D 100 1 -
  CentreOfMassOverride PluginPhysicsDescriptor_CentreOfMassOverride 108 1 -
  SpringPad SpringPadData 120 1 -
  HookPoints HookPointData 140 1 -
  ObjectCollisionAsset DobAssetClient 152 1 -
  Mass float 172 1 -
  Shape int 176 1 -
  ObjectCollisionMesh filename 180 1 p
  Drag float 188 1 -
  CannotBeBlown bool 192 1 -
  StabiliseRotation float 196 1 -
  Buoyancy float 200 1 -
  Friction float 204 1 -
  Restitution float 208 1 -
  Sharp bool 212 1 -
  Burstable bool 216 1 -
  DestroyOnContact bool 220 1 -
  MagneticMetal bool 224 1 -
  LockRotation bool 228 1 -
  Balloon bool 232 1 -
  BallonLiftsForFree bool 236 1 -
  WeightBalloonCanLift float 240 1 -
  Glue int 244 1 -
  FanPower float 248 1 -
  FanAngle float 252 1 -
  MagnetPower float 256 1 -
  BombPower float 260 1 -
  RocketPower float 264 1 -
  RocketAngle float 268 1 -
  RocketAntiGrav bool 272 1 -
  BouncerPower float 276 1 -
  BouncerRecycleTime float 280 1 -
  GravityMachine bool 284 1 -
  Teleporter bool 288 1 -
  TeleporterVortex bool 292 1 -
  Hook bool 296 1 -
  Sensor bool 300 1 -
  SensorSolidInEditMode bool 304 1 -
  Button bool 308 1 -
  ButtonLatching bool 312 1 -
  BoomBlockButton bool 316 1 -
  ButtonsRequired int 320 1 -
  ButtonImpactVelocityRequired float 324 1 -
  ActivationTime float 328 1 -
  Telephone bool 332 1 -
  Eater bool 336 1 -
  Edible bool 340 1 -
  Cauldron bool 344 1 -
  CauldronIngredient bool 348 1 -
  BuildingBlock bool 352 1 -
  BuildingBlockLayer1 bool 356 1 -
  BuildingBlockLayer2 bool 360 1 -
  AutoKillChildren bool 364 1 -
  IcarusWings bool 368 1 -
  MatchRotationOnTeleport bool 372 1 -
  CollisionEvent WwiseEvent 376 1 p
RenderPoint 8
  X float 0 1 -
  Y float 4 1 -
PluginRenderDescriptor 100
  Position RenderPoint 0 1 -
  PickingCollisionAssetHigh DobAssetClient 8 1 -
  PickingCollisionAssetLow DobAssetClient 28 1 -
  MeshName filename 48 1 p
  PickingCollisionMesh filename 56 1 p
  PickingCollisionMeshHIGH filename 64 1 p
  Lighting int 72 1 -
  Colour colour 76 1 -
  ShadowType int 80 1 -
  ShadowReciever bool 84 1 -
  Hidden bool 88 1 -
  Fadeable bool 92 1 -
  FadeLevel float 96 1 -
GameObjectDescriptorOrviEffect 68
  Position Vector_3D 0 1 -
  Purpose int 12 1 -
  OefName filename 16 1 p
  BlendWeight float 24 1 -
  PostProTint colour 28 1 -
  ParticleTint colour 32 1 -
  Rotation float 36 1 -
  TracksObjectPosition bool 40 1 -
  IgnoreObjectRotation bool 44 1 -
  DestroyVFXImmediatelyOnObjectDestruction bool 48 1 -
  SFXEventStart WwiseEvent 52 1 p
  SFXEventStop WwiseEvent 60 1 p
PluginVFXDescriptor 20
  Effects GameObjectDescriptorOrviEffect 0 var p
  MaxAudioLinearVelocitySlew_MetresPerSecondPerSecond float 8 1 -
  MaxAudioAngularVelocitySlew_DegreesPerSecondPerSecond float 12 1 -
  MaxAudioContactSlew_PercentPerSecond float 16 1 -
SelectionEffectWiskel 8
  WiskelName filename 0 1 p
SelectionEffectDescriptor 8
  Wiskels SelectionEffectWiskel 0 var p
GameObjectDescriptor 836
  AI PluginAIDescriptor 0 1 -
  Animation PluginAnimationDescriptor 60 1 -
  Physics PluginPhysicsDescriptor 148 1 -
  Render PluginRenderDescriptor 532 1 -
  VFX PluginVFXDescriptor 632 1 -
  Creature PluginCreatureDescriptor 652 1 -
  Name string 824 1 p
  CanBePlaced bool 832 1 -
GameObjectDictionaryEntry 104
  ObjectDescriptors GameObjectDescriptor 0 var p
  FilterCategories FilterCategoryDescriptorEntry 8 var p
  ThemeForUnlockingOverride FilterCategoryDescriptorEntry 16 1 -
  pDataObject int 24 1 -
  ToolTipName string 28 1 p
  ObjectPlacedSound WwiseEvent 36 1 p
  UnlockThreshold int 44 1 -
  Magnet bool 48 1 -
  ArchitecturalProp bool 52 1 -
  WorldObject bool 56 1 -
  FreeZanvilObject bool 60 1 -
  Pickup int 64 1 -
  PuzzleLoader bool 68 1 -
  LevelLoader bool 72 1 -
  ScreenLoader bool 76 1 -
  ScaleObject bool 80 1 -
  OverrideScaleFactor float 84 1 -
  PlaceVertical bool 88 1 -
  CannotBePlacedOnEdge bool 92 1 -
  OverrideInitialRotationAngle bool 96 1 -
  InitialRotationAngle float 100 1 -
GameObjectInstance 52
  ObjectPosition Vector2D 0 1 -
  ObjectInstanceName string 8 1 p
  ObjectDefinitionName string 16 1 p
  ObjectOrientation float 24 1 -
  ObjectXFlip bool 28 1 -
  KeyObject bool 32 1 -
  DontCameraTrack bool 36 1 -
  FailIfFallsOut bool 40 1 -
  AttachHookToObject string 44 1 p
PuzzleObjectName 8
  ObjectName string 0 1 p
PuzzleObjective 44
  ObjectList PuzzleObjectName 0 var p
  ObjectiveType int 8 1 -
  ObjectA string 12 1 p
  ObjectB string 20 1 p
  Time float 28 1 -
  ObjectiveCondition int 32 1 -
  CategoriesIncludePlayerObjects bool 36 1 -
  Counter int 40 1 -
SolutionKitObject 8
  ObjectDefinitionName string 0 1 p
SolutionKit 8
  SolutionKitObjects SolutionKitObject 0 var p
PlacementRegion 28
  Name string 0 1 p
  BlocksPlacement bool 8 1 -
  minX float 12 1 -
  minY float 16 1 -
  maxX float 20 1 -
  maxY float 24 1 -
PreviewCamera 40
  LookAtPosition Vector2D 0 1 -
  Name string 8 1 p
  Duration float 16 1 -
  Hold float 20 1 -
  Distance float 24 1 -
  XOffset float 28 1 -
  YOffset float 32 1 -
  UseThisAsPostPreviewCamera bool 36 1 -
Puzzle 100
  PuzzleObjects GameObjectInstance 0 var p
  PuzzleObjectives PuzzleObjective 8 var p
  PuzzleSolutionKits SolutionKit 16 var p
  PuzzlePlacementRegions PlacementRegion 24 var p
  PreviewCameras PreviewCamera 32 var p
  PuzzleName string 40 1 p
  HALPuzzleDescriptionStringID string 48 1 p
  Hidden bool 56 1 -
  IsContraptionPuzzle bool 60 1 -
  IsPickupPuzzle bool 64 1 -
  CameraTrackAllUserObjects bool 68 1 -
  PostPreviewCameraDistanceIndex int 72 1 -
  Par3SparkBoundary int 76 1 -
  Par2SparkBoundary int 80 1 -
  Mabbin3SparkBoundary int 84 1 -
  Mabbin2SparkBoundary int 88 1 -
  PuzzleObjectLimit int 92 1 -
  SparksForVictory int 96 1 -
ChainLink 20
  Position Vector_3D 0 1 -
  Type int 12 1 -
  SuccessCount U32 16 1 -
Chain 8
  Links ChainLink 0 var p
LevelLoaderData 28
  LevelName string 0 1 p
  LevelLoaderName string 8 1 p
  VisibleThreshold int 16 1 -
  UnlockThreshold int 20 1 -
  NumSparksInLevel int 24 1 -
Layout 156
  LayoutObjects GameObjectInstance 0 var p
  LayoutPuzzles Puzzle 8 var p
  PreviewCameras PreviewCamera 16 var p
  Chains Chain 24 var p
  LevelLoaders LevelLoaderData 32 var p
  DefaultCreationAsset DobAssetClient 40 1 -
  LayoutName string 60 1 p
  PostPreviewCameraDistanceIndex int 68 1 -
  CameraMoveXMin float 72 1 -
  CameraMoveXMax float 76 1 -
  CameraMoveYMin float 80 1 -
  CameraMoveYMax float 84 1 -
  ObjectFailXMin float 88 1 -
  ObjectFailXMax float 92 1 -
  ObjectFailYMin float 96 1 -
  ObjectFailYMax float 100 1 -
  ZanvilChainBackPlanePositionX float 104 1 -
  ZanvilChainBackPlanePositionY float 108 1 -
  ZanvilChainBackPlanePositionZ float 112 1 -
  MusicSequence string 116 1 p
  Theme string 124 1 p
  AmbienceStartEvent WwiseEvent 132 1 p
  AmbienceStopEvent WwiseEvent 140 1 p
  DefaultCreation filename 148 1 p
ThemeOfLevelIdentifier 16
  FilterCategories FilterCategoryDescriptorEntry 0 1 -
  LevelName string 8 1 p
ThemeToLevelLinker 8
  ThemeLevelData ThemeOfLevelIdentifier 0 var p
GameObjectNatalCamera 24
  Position Vector_3D 0 1 -
  Distance float 12 1 -
  Tilt float 16 1 -
  Rotate float 20 1 -
)";

// One indented catalogue line, already split. The flag column is reduced to a bool: "p" gives true
// and "-" gives false.
struct CatalogueRow {
  std::string name;
  std::string type;
  int32_t offset = 0;
  int32_t count = 1;  // 0: variable array
  bool pointer = false;
};

// One catalogue type with its rows in the order they are written. The order matters, because the
// row test compares row i with element i of the registered type.
struct CatalogueType {
  std::string name;
  int32_t size = 0;
  std::vector<CatalogueRow> rows;
};

// Parses the catalogue on the first call and keeps the result in a function-local static. The
// vector is const from then on, so pointers handed out by FindInCatalogue stay valid until the
// program ends.
const std::vector<CatalogueType>& Catalogue() {
  static const std::vector<CatalogueType> types = [] {
    std::vector<CatalogueType> out;
    std::istringstream in(kCatalogue);
    std::string line;
    while (std::getline(in, line)) {
      // The raw string opens with a line break, so the first line read is empty. Skipping it also
      // makes the look at line[0] below valid.
      if (line.empty()) continue;
      std::istringstream words(line);
      // Indentation is the only mark that separates the two kinds of line: a type starts in the
      // first column, a row starts with a space. A type line opens a new entry and the rows after
      // it go to out.back(), so the text has to begin with a type line.
      if (line[0] != ' ') {
        out.emplace_back();
        words >> out.back().name >> out.back().size;
        continue;
      }
      CatalogueRow row;
      std::string count;
      std::string flags;
      words >> row.name >> row.type >> row.offset >> count >> flags;
      // "var" becomes 0, the same value a registered element carries in ArrayCount for a variable
      // array, so the two can be compared directly. Other counts are numbers: the 3 of mMotions in
      // DobTrevoActor stays 3.
      row.count = count == "var" ? 0 : std::atoi(count.c_str());
      row.pointer = flags == "p";
      out.back().rows.push_back(row);
    }
    return out;
  }();
  return types;
}

// Exact, case-sensitive search from the front. A name that is not in the catalogue gives nullptr,
// which the row test treats as a failure and the sequence test uses to pass over types that do not
// belong to this catalogue.
const CatalogueType* FindInCatalogue(const std::string& name) {
  for (const CatalogueType& t : Catalogue()) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

// Each type with the checked relocation of its stored record.
struct ObjectType {
  // Serves as the key for the catalogue and registry lookups, as the type name in the generated
  // description, and as the last part of the test's name.
  const char* name;
  // Takes the block, the record's offset from the start of the block, and a place for the fault
  // message. The last one may be null when the caller does not want the message.
  bool (*relocateBlock)(StoredBlock&, uint32_t, const char**);
};
// Builds the name and the template instance from the same token, so an entry cannot pair one
// type's name with another type's relocation.
#define OBJECT_TYPE(T) \
  ObjectType { #T, &RelocateBlock < T> }
// The parameter list of the two EachObjectType tests. A type added here needs its entry in
// kCatalogue and the other way round: the row test fails for a name the catalogue lacks, and the
// sequence test compares the two lengths.
const ObjectType kObjectTypes[] = {
    OBJECT_TYPE(FilterCategoryDescriptor),
    OBJECT_TYPE(FilterCategoryDescriptorEntry),
    OBJECT_TYPE(Vector2D),
    OBJECT_TYPE(ShaderCoreGenesis),
    OBJECT_TYPE(TextureDescriptor),
    OBJECT_TYPE(DobThumbnailListEntry),
    OBJECT_TYPE(DobThumbnailList),
    OBJECT_TYPE(PluginAIDescriptor),
    OBJECT_TYPE(DobTrevoActorMotion),
    OBJECT_TYPE(DobTrevoActor),
    OBJECT_TYPE(AnimationState),
    OBJECT_TYPE(PluginAnimationDescriptor),
    OBJECT_TYPE(CreatureAnimation),
    OBJECT_TYPE(AnimatedModel),
    OBJECT_TYPE(PluginCreatureDescriptor),
    OBJECT_TYPE(PluginPhysicsCircle),
    OBJECT_TYPE(PluginPhysicsShape),
    OBJECT_TYPE(PluginPhysicsJoint),
    OBJECT_TYPE(LauncherDef),
    OBJECT_TYPE(PluginPhysicsDescriptor_CentreOfMassOverride),
    OBJECT_TYPE(SpringPadData),
    OBJECT_TYPE(HookPointData),
    OBJECT_TYPE(PluginPhysicsDescriptor),
    OBJECT_TYPE(RenderPoint),
    OBJECT_TYPE(PluginRenderDescriptor),
    OBJECT_TYPE(GameObjectDescriptorOrviEffect),
    OBJECT_TYPE(PluginVFXDescriptor),
    OBJECT_TYPE(SelectionEffectWiskel),
    OBJECT_TYPE(SelectionEffectDescriptor),
    OBJECT_TYPE(GameObjectDescriptor),
    OBJECT_TYPE(GameObjectDictionaryEntry),
    OBJECT_TYPE(GameObjectInstance),
    OBJECT_TYPE(PuzzleObjectName),
    OBJECT_TYPE(PuzzleObjective),
    OBJECT_TYPE(SolutionKitObject),
    OBJECT_TYPE(SolutionKit),
    OBJECT_TYPE(PlacementRegion),
    OBJECT_TYPE(PreviewCamera),
    OBJECT_TYPE(Puzzle),
    OBJECT_TYPE(ChainLink),
    OBJECT_TYPE(Chain),
    OBJECT_TYPE(LevelLoaderData),
    OBJECT_TYPE(Layout),
    OBJECT_TYPE(ThemeOfLevelIdentifier),
    OBJECT_TYPE(ThemeToLevelLinker),
    OBJECT_TYPE(GameObjectNatalCamera),
};
#undef OBJECT_TYPE

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ObjectType. Without it a parameter would be printed as raw bytes.
void PrintTo(const ObjectType& type, std::ostream* os) { *os << type.name; }

// Host that takes memory from the C heap and stores messages in place of printing them. Tests can
// then require that nothing was reported, or show the first message when something was.
class QuietHost : public DataModelHost {
 public:
  void* Alloc(size_t size) override { return std::malloc(size); }
  void Free(void* block) override { std::free(block); }
  void Report(const char* message) override { reports.emplace_back(message); }
  std::vector<std::string> reports;
};

// GoogleTest builds a new fixture for each test, so reports starts empty every time, while the
// type registry is reached through free functions and outlives the fixture. That is why SetUp and
// TearDown have to balance.
class ObjectSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The types are added before binding so that BindDataTypes finds them. The host is set before
    // binding too, so a message raised while binding lands in host.reports, where the sequence
    // test looks for it.
    AddObjectSchemaTypes();
    SetDataModelHost(&host);
    BindDataTypes();
  }
  void TearDown() override {
    // Unbinding comes first, while the host is still installed. The host is then cleared because
    // it is a member of this fixture and is about to be destroyed; leaving it installed would keep
    // a pointer to a dead object.
    UnbindDataTypes();
    SetDataModelHost(nullptr);
  }
  QuietHost host;
};

// Groups the kinds that are written as quoted text and read back through StoredString. LeafText
// and CheckLeaf both ask here, so a kind is written and checked by the same rule.
bool IsTextKind(const std::string& kind) {
  return kind == "string" || kind == "filename" || kind == "WwiseEvent" || kind == "WwiseRtpc";
}

// Gives every field of a record a value of its own, as a DaRe writer
// description, and checks a converted record against the same values (both
// walks draw the values in the same order).
class SampleValues {
 public:
  // Appends the type as a braced list of name and value pairs, going down into nested types as
  // they come up. With a fresh SampleValues, Vector2D becomes "{ X 1.5 Y 2.5 } ". Any change to
  // the order in which values are drawn here has to be made in Check as well.
  void Describe(const DataTypeInfo& type, std::string& out) {
    out += "{ ";
    for (uint32_t i = 0; i < type.ElementCount; ++i) {
      const DataTypeElement& e = type.Elements[i];
      // A null sub marks an element whose value is written directly. For the others the nested
      // type is found by the hash of its name, and its own elements are described in place.
      const DataTypeInfo* sub = e.LeafFlag ? nullptr : FindDataTypeByHash(e.TypeName.hash);
      out += std::string(e.ElementName.text) + " ";
      // A variable array has no length of its own, so it gets kArrayItems; a fixed one gets its
      // declared count. Brackets go round anything whose count is not 1: mMotions is written as
      // "[" with three braced records and "]", while a single nested record has only its braces.
      int items = e.ArrayCount == 0 ? kArrayItems : e.ArrayCount;
      if (e.ArrayCount != 1) out += "[ ";
      for (int k = 0; k < items; ++k) {
        if (sub != nullptr) {
          Describe(*sub, out);
        } else {
          out += LeafText(e.TypeName.text) + " ";
        }
      }
      if (e.ArrayCount != 1) out += "] ";
    }
    out += "} ";
  }

  // Walks the loaded record in the same element order as Describe and expects the numbers Describe
  // wrote, so it needs a new SampleValues that starts counting at 1. The path grows with each
  // level and names the field in a failure. A failed ASSERT leaves just the current call, so the
  // numbering may be out of step afterwards; the first failure is the one to read.
  void Check(const DataTypeInfo& type, const uint8_t* record, const StoredBlock& block,
             const std::string& path) {
    for (uint32_t i = 0; i < type.ElementCount; ++i) {
      const DataTypeElement& e = type.Elements[i];
      const DataTypeInfo* sub = e.LeafFlag ? nullptr : FindDataTypeByHash(e.TypeName.hash);
      std::string where = path + "." + e.ElementName.text;
      const uint8_t* field = record + e.Offset;
      if (e.ArrayCount == 0) {
        // Reading the array as StoredArray of bytes works for whatever element type is stored,
        // because In then returns a byte pointer. The step to item k is therefore k times
        // sub->Size: the second Vector2D of a Vertices array lies 8 bytes after the first.
        const auto* array = reinterpret_cast<const StoredArray<uint8_t>*>(field);
        ASSERT_EQ(array->count, static_cast<uint32_t>(kArrayItems)) << where;
        ASSERT_NE(array->items.value, 0u) << where;
        for (int k = 0; k < kArrayItems; ++k) {
          if (sub != nullptr) {
            Check(*sub, array->In(block) + k * sub->Size, block, where + "[" + std::to_string(k) + "]");
          } else {
            // Describe used up one number for each of these items, so the counter has to move on
            // here too, or later fields would be compared with the wrong values.
            ++mNext;  // leaf items are not converted
          }
        }
      } else if (sub != nullptr) {
        // Nested records lie inside the parent, one after another. The three mMotions of
        // DobTrevoActor are read at offsets 0, 16 and 32; a count of 1 runs the loop once.
        for (int k = 0; k < e.ArrayCount; ++k) Check(*sub, field + k * sub->Size, block, where);
      } else {
        // Draws a single value, which agrees with Describe as long as directly written elements
        // have a fixed count of 1. That holds for the catalogue, whose one larger fixed count,
        // mMotions, is made of records.
        CheckLeaf(e.TypeName.text, field, block, where);
      }
    }
  }

 private:
  // Two items are the least that make the second one's address depend on the item size, so a wrong
  // stride shows up as a wrong value.
  static constexpr int kArrayItems = 2;

  // Turns the next number into text for the kind: 7 becomes "t7" in quotes for text, 7.5 for
  // floats and 7 for the rest, bool included. The half keeps a float apart from an integer and is
  // exact in binary, so CheckLeaf can compare without a tolerance.
  std::string LeafText(const std::string& kind) {
    uint32_t n = mNext++;
    if (IsTextKind(kind)) return "\"t" + std::to_string(n) + "\"";
    if (kind == "float" || kind == "F32" || kind == "FP32") return std::to_string(n) + ".5";
    return std::to_string(n);
  }

  void CheckLeaf(const std::string& kind, const uint8_t* field, const StoredBlock& block,
                 const std::string& where) {
    // The number is drawn before the kind is looked at, so a reference uses one up as well, just
    // as it did in LeafText.
    uint32_t n = mNext++;
    uint32_t word = LoadU32(field);
    if (IsTextKind(kind)) {
      // The field holds an offset and not a pointer, so the text can be reached only together with
      // the block it was stored in.
      const char* text = reinterpret_cast<const StoredString*>(field)->In(block);
      ASSERT_NE(text, nullptr) << where;
      EXPECT_EQ(std::string(text), "t" + std::to_string(n)) << where;
    } else if (kind == "float" || kind == "F32" || kind == "FP32") {
      float f;
      // Copying the bytes gives the float without reading the record through a pointer of another
      // type.
      std::memcpy(&f, field, 4);
      EXPECT_EQ(f, static_cast<float>(n) + 0.5f) << where;
    } else if (kind == "reference") {
      // The description did give this field a number, so zero here shows that the written value
      // was not kept.
      EXPECT_EQ(word, 0u) << where;  // links are set by the program, never stored
    } else {
      EXPECT_EQ(word, n) << where;
    }
  }

  // Starts at 1 so that no sample is zero. A field that was skipped and left at zero then fails,
  // where a sample of zero would have matched it.
  uint32_t mNext = 1;
};

// Joins the fixture with the parameter, so every parameterised test runs with the types bound and
// the host installed.
class EachObjectType : public ObjectSchemaTest, public ::testing::WithParamInterface<ObjectType> {};

TEST_P(EachObjectType, RowsAreTheCatalogues) {
  const char* name = GetParam().name;
  const CatalogueType* expected = FindInCatalogue(name);
  ASSERT_NE(expected, nullptr);
  const DataTypeInfo* type = FindDataType(name);
  ASSERT_NE(type, nullptr);
  EXPECT_STREQ(type->TypeName.text, name);
  EXPECT_EQ(type->Size, expected->size);
  // The counts have to agree before the loop, since it uses one index for both lists.
  ASSERT_EQ(type->ElementCount, expected->rows.size());
  for (uint32_t i = 0; i < type->ElementCount; ++i) {
    const DataTypeElement& e = type->Elements[i];
    const CatalogueRow& row = expected->rows[i];
    // Adds the element's name to each failure below; the comparisons on their own would not say
    // which row they belong to.
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(e.ElementName.text, row.name.c_str());
    EXPECT_STREQ(e.TypeName.text, row.type.c_str());
    EXPECT_EQ(e.Offset, row.offset);
    EXPECT_EQ(e.ArrayCount, row.count);
    EXPECT_EQ(e.PointerFlag != 0, row.pointer);
    // The leaf flag has to be set exactly when the type name is a known element kind. A nested
    // type has no kind, and its bit count must then be 0.
    const ElementKind* kind = FindElementKind(row.type.c_str());
    EXPECT_EQ(e.LeafFlag != 0, kind != nullptr);
    EXPECT_EQ(e.BitFieldFlag, 0u);
    EXPECT_EQ(e.BitOffset, 0);
    EXPECT_EQ(e.BitFieldBitCount, kind != nullptr ? kind->bits : 0);
    // A variable array takes two words and its count is the second, so IdleAnimations at 128 must
    // give 132. What the other rows carry here is covered by PlainRowsCarryTheOffsetOfTheirRun.
    if (row.count == 0) {
      EXPECT_EQ(e.ArrayCountOffset, row.offset + 4);
    }
  }
  EXPECT_EQ(CheckElementTable(*type), "");
  EXPECT_EQ(CheckRelocator(*type), "");
}

TEST_P(EachObjectType, ResourceLoadsReadsBackAndRelocates) {
  const char* name = GetParam().name;
  const DataTypeInfo* type = FindDataType(name);
  ASSERT_NE(type, nullptr);
  // The description names one object, "sample", of the type under test. For Vector2D the whole
  // text is "object sample Vector2D { X 1.5 Y 2.5 } ".
  std::string description = std::string("object sample ") + name + " ";
  SampleValues().Describe(*type, description);
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(dare_writer::BuildDare(description, &bytes, &error)) << error;
  const auto size = static_cast<uint32_t>(bytes.size());
  // Kept for the comparison after loading, unloading and relocating, which has to find the buffer
  // unchanged byte for byte.
  const std::vector<uint8_t> written = bytes;

  ASSERT_TRUE(DaRe::Load(bytes.data(), size));
  ASSERT_TRUE(DaRe::Activate(bytes.data(), size));
  // The message is evaluated only when the expectation fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(host.reports.empty()) << host.reports.front();
  DataObject* object = FindDataObject(name, "sample");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->type, type);
  // The loaded record lives in the resource's clone and not in the file buffer, so offsets found
  // in it are resolved against the clone.
  const StoredBlock& clone = object->resource->mpObjectsClone;
  SampleValues().Check(*type, object->mpData, clone, name);
  // Relocation takes the block by reference and marks it, so it works on a copy of the descriptor
  // and leaves the resource's own one alone. The copy still refers to the same memory.
  StoredBlock cloneCopy = clone;
  EXPECT_TRUE(
      GetParam().relocateBlock(cloneCopy, static_cast<uint32_t>(object->mpData - clone.base), nullptr));
  // The object and its clone are not touched after this. The rest of the test works on the file
  // bytes.
  ASSERT_TRUE(DaRe::Unload(bytes.data(), size));

  // The stored record, where the writer put it: relocation validates it and
  // marks the block, delocation clears the mark, and neither touches a byte.
  const auto& header = *reinterpret_cast<const DataResourceRecord*>(bytes.data());
  // Objects.items.value is the offset of the first object entry, and the word 16 bytes into that
  // entry is the offset of its record. The description has a single object, so the first entry is
  // the right one.
  const uint32_t record = LoadU32(&bytes[header.Objects.items.value + 16]);
  StoredBlock block{bytes.data(), size};
  const char* fault = nullptr;
  ASSERT_TRUE(GetParam().relocateBlock(block, record, &fault)) << fault;
  EXPECT_TRUE(block.relocated);
  DelocateBlock(block);
  EXPECT_FALSE(block.relocated);
  // A second relocation has to succeed after the mark was cleared, which shows that delocation
  // leaves the block ready for use again.
  EXPECT_TRUE(GetParam().relocateBlock(block, record, nullptr));
  EXPECT_EQ(bytes, written);

  // Every address word the record reaches, sent just past the block, and the
  // record itself overhanging the end, are refused.
  std::vector<uint32_t> words;
  // Runs the type's relocator directly with a list attached, which gathers the offset of each
  // address word it comes to. This finds the words inside nested records and array items without
  // repeating the layout here.
  Relocation walk(bytes.data(), size);
  walk.visited = &words;
  ASSERT_TRUE(type->mfRelocator(walk, record));
  for (uint32_t word : words) {
    // Each round spoils one word in a new copy, so a refusal can come only from that word. A type
    // without address words, such as Vector2D, skips the loop and is left with the short block
    // below.
    std::vector<uint8_t> spoiled = bytes;
    // The size is the smallest offset that lies outside: in a block of 200 bytes the last valid
    // offset is 199, so 200 tests the limit itself. A refused block must also stay unmarked.
    StoreU32(&spoiled[word], size);
    StoredBlock bad{spoiled.data(), size};
    EXPECT_FALSE(GetParam().relocateBlock(bad, record, &fault)) << "word at " << word;
    EXPECT_FALSE(bad.relocated);
    EXPECT_STREQ(fault, "offset outside of the block");
  }
  // The bytes are intact but the block is declared to end four bytes before the record does. A
  // Vector2D at offset 64 needs 72 bytes and is offered 68.
  StoredBlock shortBlock{bytes.data(), record + static_cast<uint32_t>(type->Size) - 4};
  EXPECT_FALSE(GetParam().relocateBlock(shortBlock, record, &fault));
}

// Names each case after its type, as in ObjectSchema/EachObjectType.RowsAreTheCatalogues/Puzzle.
// GoogleTest requires these names to be unique and made of letters, digits and underscores, so a
// type listed twice is rejected.
INSTANTIATE_TEST_SUITE_P(ObjectSchema, EachObjectType, ::testing::ValuesIn(kObjectTypes),
                         [](const ::testing::TestParamInfo<ObjectType>& info) { return info.param.name; });

// Checks that the linked list of registered types holds each catalogue type once and in the order
// of the registration indexes.
TEST_F(ObjectSchemaTest, EveryTypeStandsInItsPlaceOfTheSequence) {
  ASSERT_EQ(Catalogue().size(), sizeof(kObjectTypes) / sizeof(kObjectTypes[0]));
  std::vector<int> places;
  for (const DataTypeInfo* t = GetDataTypeList(); t != nullptr; t = t->mpTypeInfoNext) {
    // Putting each index at the front reverses the walk, so the test expects the list to run from
    // the highest index to the lowest. A list that yields 9, 5, 2 becomes 2, 5, 9 and passes.
    // Types from outside the catalogue are passed over.
    if (FindInCatalogue(t->TypeName.text) != nullptr)
      places.insert(places.begin(), RegistrationIndex(t->TypeName.hash));
  }
  ASSERT_EQ(places.size(), Catalogue().size());
  for (size_t i = 0; i < places.size(); ++i) {
    EXPECT_GE(places[i], 0);
    if (i > 0) {
      // The comparison is strict, so two types that share an index fail as well as two in the
      // wrong order.
      EXPECT_LT(places[i - 1], places[i]);
    }
  }
  EXPECT_TRUE(host.reports.empty()) << host.reports.front();  // no size mismatch
}

// A row that is neither a nested record nor a variable array carries the offset at which its run
// of such rows began. In Puzzle the run starts with PuzzleName at 40, after the last array, so
// SparksForVictory at 96 carries 40. In TextureDescriptor the nested AssetClient comes first, so
// TextureName starts its own run at 20.
TEST_F(ObjectSchemaTest, PlainRowsCarryTheOffsetOfTheirRun) {
  struct Case {
    const char* type;
    const char* element;
    int32_t arrayCountOffset;
  };
  const Case cases[] = {
      {"FilterCategoryDescriptor", "StringID", 0},
      {"TextureDescriptor", "AssetClient", 0},
      {"TextureDescriptor", "TextureName", 20},
      {"PluginPhysicsDescriptor", "Mass", 172},
      {"PluginCreatureDescriptor", "IsCreature", 152},
      {"GameObjectDescriptor", "Name", 824},
      {"GameObjectDictionaryEntry", "pDataObject", 24},
      {"GameObjectDictionaryEntry", "InitialRotationAngle", 24},
      {"Puzzle", "SparksForVictory", 40},
      {"Layout", "DefaultCreation", 60},
      {"ThemeOfLevelIdentifier", "LevelName", 8},
  };
  for (const Case& c : cases) {
    const DataTypeInfo* type = FindDataType(c.type);
    ASSERT_NE(type, nullptr) << c.type;
    const DataTypeElement* row = nullptr;
    for (uint32_t i = 0; i < type->ElementCount; ++i) {
      if (std::strcmp(type->Elements[i].ElementName.text, c.element) == 0) row = &type->Elements[i];
    }
    // Catches a misspelt element name in the cases above before the row is used.
    ASSERT_NE(row, nullptr) << c.element;
    EXPECT_EQ(row->ArrayCountOffset, c.arrayCountOffset) << c.type << "." << c.element;
  }
}

// Reads a hand-written object through the C++ structs rather than through the element tables, so
// it checks that the struct members lie where the stored data puts them.
TEST_F(ObjectSchemaTest, TemplateReadsThroughItsRecords) {
  std::vector<uint8_t> bytes;
  std::string error;
  // The description gives fields by name, not in stored order: "box" has Name first although it
  // lies at offset 824, behind AI. It reaches records inside records, arrays inside array items
  // and text at several depths. The fractions used are exact in binary, so the floats below are
  // compared without a tolerance.
  ASSERT_TRUE(dare_writer::BuildDare(R"(
    object crate GameObjectDictionaryEntry {
      ObjectDescriptors [
        { Name "lid" CanBePlaced 1 }
        { Name "box" AI { MoveSpeed 2.5 ThreatCancelRange 9 }
          Physics {
            Polygons [ { Name "hull" Vertices [ { X -1 Y -1 } { X 1 Y -1 } { X 0 Y 1 } ] } ]
            Joint { OffsetOnAttached { Y 3 } MaxAngle 45 }
            Launcher { LaunchesObject "ball" LaunchReloadTime 0.25 }
            HookPoints { HookPointPos [ { Z 7 } ] EnableDefaultHookPoint 1 }
            Mass 12.5 Glue 3 CollisionEvent "thud"
          }
          Render { MeshName "box.mesh" FadeLevel 0.75 }
          VFX { Effects [ { OefName "dust" SFXEventStop "hush" } ] MaxAudioContactSlew_PercentPerSecond 30 }
          Creature { Model { ModelName "crab" } PlacementToIdleAnimation { AnimationName "settle" }
                     MovingAnimations [ { MovementSpeed 4 } ] MaxTurningAngle 90 }
        }
      ]
      FilterCategories [ { FilterCategory "Props" } ]
      ThemeForUnlockingOverride { FilterCategory "Pirates" }
      ObjectPlacedSound "clunk" Pickup 5 InitialRotationAngle 1.5
    }
  )",
                                     &bytes, &error))
      << error;
  const auto size = static_cast<uint32_t>(bytes.size());
  ASSERT_TRUE(DaRe::Load(bytes.data(), size));
  ASSERT_TRUE(DaRe::Activate(bytes.data(), size));
  DataObject* object = FindDataObject(GameObjectDictionaryEntry::kStoredName, "crate");
  ASSERT_NE(object, nullptr);
  // Strings and arrays hold offsets, so every In call below needs this block.
  const StoredBlock& b = object->resource->mpObjectsClone;
  const auto& entry = *reinterpret_cast<const GameObjectDictionaryEntry*>(object->mpData);
  // The counts are asserted before items are taken, so a short array stops the test and is not
  // read past its end.
  ASSERT_EQ(entry.ObjectDescriptors.count, 2u);
  const GameObjectDescriptor& lid = entry.ObjectDescriptors.In(b)[0];
  // Indexing steps by the size the C++ compiler gives GameObjectDescriptor, so the second item
  // reads correctly only if that equals the stored size, 836 in the catalogue.
  const GameObjectDescriptor& box = entry.ObjectDescriptors.In(b)[1];
  EXPECT_STREQ(lid.Name.In(b), "lid");
  EXPECT_EQ(lid.CanBePlaced, 1u);
  // "lid" names no polygons, and a variable array left out of the description reads as a count of
  // zero.
  EXPECT_EQ(lid.Physics.Polygons.count, 0u);
  EXPECT_EQ(box.AI.MoveSpeed, 2.5f);
  EXPECT_EQ(box.AI.ThreatCancelRange, 9.0f);
  const PluginPhysicsDescriptor& physics = box.Physics;
  ASSERT_EQ(physics.Polygons.count, 1u);
  const PluginPhysicsShape& hull = physics.Polygons.In(b)[0];
  EXPECT_STREQ(hull.Name.In(b), "hull");
  ASSERT_EQ(hull.Vertices.count, 3u);
  EXPECT_EQ(hull.Vertices.In(b)[2].Y, 1.0f);
  EXPECT_EQ(physics.Joint.OffsetOnAttached.Y, 3.0f);
  EXPECT_EQ(physics.Joint.MaxAngle, 45.0f);
  EXPECT_STREQ(physics.Launcher.LaunchesObject.In(b), "ball");
  EXPECT_EQ(physics.Launcher.LaunchReloadTime, 0.25f);
  ASSERT_EQ(physics.HookPoints.HookPointPos.count, 1u);
  EXPECT_EQ(physics.HookPoints.HookPointPos.In(b)[0].Z, 7.0f);
  EXPECT_EQ(physics.HookPoints.EnableDefaultHookPoint, 1u);
  EXPECT_EQ(physics.Mass, 12.5f);
  EXPECT_EQ(physics.Glue, 3);
  EXPECT_STREQ(physics.CollisionEvent.In(b), "thud");
  EXPECT_STREQ(box.Render.MeshName.In(b), "box.mesh");
  EXPECT_EQ(box.Render.FadeLevel, 0.75f);
  ASSERT_EQ(box.VFX.Effects.count, 1u);
  EXPECT_STREQ(box.VFX.Effects.In(b)[0].OefName.In(b), "dust");
  EXPECT_STREQ(box.VFX.Effects.In(b)[0].SFXEventStop.In(b), "hush");
  EXPECT_EQ(box.VFX.MaxAudioContactSlew_PercentPerSecond, 30.0f);
  EXPECT_STREQ(box.Creature.Model.ModelName.In(b), "crab");
  EXPECT_STREQ(box.Creature.PlacementToIdleAnimation.AnimationName.In(b), "settle");
  ASSERT_EQ(box.Creature.MovingAnimations.count, 1u);
  EXPECT_EQ(box.Creature.MovingAnimations.In(b)[0].MovementSpeed, 4.0f);
  EXPECT_EQ(box.Creature.MaxTurningAngle, 90.0f);
  ASSERT_EQ(entry.FilterCategories.count, 1u);
  EXPECT_STREQ(entry.FilterCategories.In(b)[0].FilterCategory.In(b), "Props");
  EXPECT_STREQ(entry.ThemeForUnlockingOverride.FilterCategory.In(b), "Pirates");
  EXPECT_STREQ(entry.ObjectPlacedSound.In(b), "clunk");
  EXPECT_EQ(entry.Pickup, 5);
  EXPECT_EQ(entry.InitialRotationAngle, 1.5f);
  // Unloading comes last because entry, lid, box and the other references point into the
  // resource's clone.
  EXPECT_TRUE(DaRe::Unload(bytes.data(), size));
}

}  // namespace
}  // namespace datamodel

namespace datamodel {
namespace {

// The selection effect's descriptors load and unload with a client that
// does no work: the type is bound to it while the registration lives.
TEST_F(ObjectSchemaTest, TheSelectionEffectDescriptorTypeHasItsClient) {
  {
    // The inner braces limit the life of the registration, so that its end can be checked inside
    // the test and comes before TearDown unbinds the types.
    RegisterSelectionEffectDescriptor registration;
    // SetUp has already bound the types, but the registration did not exist then. Binding again is
    // what connects its client to the type.
    BindDataTypes();
    // The link is checked from both ends and by address: the type points to this registration's
    // own client, and the client points back to the type.
    EXPECT_EQ(gSelectionEffectDescriptorType.mpCallbacks, &registration.Client());
    EXPECT_EQ(registration.Client().boundType, &gSelectionEffectDescriptorType);
    EXPECT_NE(registration.Client().bindCallback, nullptr);
    EXPECT_NE(registration.Client().unbindCallback, nullptr);
  }
  // Once the registration is gone its client is gone too, so the type must not keep a pointer to
  // it.
  EXPECT_EQ(gSelectionEffectDescriptorType.mpCallbacks, nullptr);
}

}  // namespace
}  // namespace datamodel

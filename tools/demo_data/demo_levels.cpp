#include "tools/demo_data/demo_levels.h"

#include <string>
#include <utility>

#include "tools/colmesh/colmesh.h"
#include "tools/demo_data/demo_scene.h"
#include "framework/text/name_hash.h"
#include "gameplay/levels/level_puzzles.h"
#include "gameplay/levels/level_table.h"

namespace demo_data {

namespace {

using level_writer::Instance;
using level_writer::Layout;
using level_writer::Level;
using level_writer::Objective;
using level_writer::Place;
using level_writer::Puzzle;

Instance Turned(Instance in, float orientation) {
  in.orientation = orientation;
  return in;
}

Instance Key(Instance in) {
  in.keyObject = true;
  return in;
}

// Every level plays on the floor of the yard; the ramp, at its left end,
// gives the balls and the cart their start.
Layout Yard(const std::string& name, bool withRamp) {
  Layout layout;
  layout.layoutName = name;
  layout.objects.push_back(Place("floor", "Floor", 0, -0.5f));
  if (withRamp) layout.objects.push_back(Place("ramp", "Ramp", -12, 0));
  // The camera box holds the whole view at the camera's first zoom, so the
  // yard stays in the middle of the picture.
  layout.cameraMoveXMin = -32;
  layout.cameraMoveXMax = 32;
  layout.cameraMoveYMin = -12;
  layout.cameraMoveYMax = 24;
  // Explicit: the bounds derived from the camera would count a key object
  // resting on the floor as fallen out.
  layout.objectFailXMin = -40;
  layout.objectFailXMax = 40;
  layout.objectFailYMin = -10;
  layout.objectFailYMax = 40;
  return layout;
}

Objective Goal(int32_t type, const std::string& a, const std::string& b = "", float time = 0) {
  Objective objective;
  objective.type = type;
  objective.objectA = a;
  objective.objectB = b;
  objective.time = time;
  return objective;
}

// A puzzle solved with a kit of the player's: the tier is its sparks.
Puzzle KitPuzzle(const std::string& level, std::vector<Instance> objects, Objective objective,
                 std::vector<std::string> kit) {
  Puzzle puzzle;
  puzzle.name = level + "_Puzzle";
  puzzle.objects = std::move(objects);
  puzzle.objectives = {std::move(objective)};
  puzzle.solutionKits = {std::move(kit)};
  puzzle.sparksForVictory = 3;
  puzzle.objectLimit = 6;
  return puzzle;
}

DemoLevel Make(int32_t id, const std::string& name, bool withRamp, Puzzle puzzle) {
  DemoLevel demo;
  demo.name = name;
  demo.level.id = id;
  Layout layout = Yard(name, withRamp);
  layout.puzzles.push_back(std::move(puzzle));
  demo.level.layouts.push_back(std::move(layout));
  return demo;
}

// The demo yard: a stack of building blocks, crates and balls to knock it
// over, a fan blowing the balls down the ramp, and a cart on the ramp.
DemoLevel Home() {
  DemoLevel demo;
  demo.name = "Home";
  demo.level.id = 1;
  Layout layout;
  layout.layoutName = "Home";
  // The camera box holds the whole view at the camera's first zoom, so the
  // yard stays in the middle of the picture.
  layout.cameraMoveXMin = -32;
  layout.cameraMoveXMax = 32;
  layout.cameraMoveYMin = -12;
  layout.cameraMoveYMax = 24;
  layout.objects = {
      Place("floor", "Floor", 0, -0.5f),
      Place("ramp", "Ramp", -12, 0),
      Place("fan", "Fan", -12.4f, 7.5f),
      Place("ball_1", "Ball", -11, 6.5f),
      Place("ball_2", "Ball", -10, 6),
      Place("cart", "Cart", -7, 5),
      Place("block_1", "Block", 4, 0.3f),
      Place("block_2", "Block", 4, 0.9f),
      Place("block_3", "Block", 4, 1.5f),
      Place("block_4", "Block", 4, 2.1f),
      Place("crate_1", "Crate", 1, 3),
      Turned(Place("crate_2", "Crate", 1.2f, 5), 75),
      Turned(Key(Place("crate_3", "Crate", 8, 8)), 60),
      // The level-select hub's door to the demo puzzle's level, open from
      // the start.
      Place("Level_Theme_Park", "LevelDoor", -4, 9),
      // Its doors to the player's gallery and to the community's challenges.
      Place("Screen_MyGallery", "GalleryDoor", 6, 9),
      Place("Screen_MyCommunity", "GalleryDoor", 0, 9),
      // The door to the magnet level, whose creative chains are open to
      // every player.
      Place("Level_Free_Zanvil", "LevelDoor", -10, 9),
  };
  layout.extraFields =
      "LevelLoaders [ { LevelName \"Theme_Park\" LevelLoaderName \"Level_Theme_Park\" VisibleThreshold 0 "
      "UnlockThreshold 0 NumSparksInLevel 6 }"
      " { LevelName \"Free_Zanvil\" LevelLoaderName \"Level_Free_Zanvil\" VisibleThreshold 0"
      " UnlockThreshold 0 NumSparksInLevel 2 } ]";
  demo.level.layouts.push_back(std::move(layout));
  return demo;
}

// The demo puzzle: the yard comes without its ramp, which is the first of
// the puzzle's two kit items (a plank, chosen in the coverflow, is the
// second). Once the player has placed the ramp at the yard's left end, a
// fan above it blows the key ball (dropped onto it when play starts) down
// the slope onto the goal pad at its foot and through the key skittles
// standing on it; a second on the pad reaches the goal.
DemoLevel ThemePark() {
  Puzzle puzzle;
  puzzle.name = kDemoPuzzle;
  puzzle.objects = {
      Place("fan", "Fan", -12.3f, 5.75f),
      Key(Place("key_ball", "Ball", -10, 4.45f)),
      Key(Place("skittle_1", "Skittle", 0.8f, 0.66f)),
      Key(Place("skittle_2", "Skittle", 1.8f, 0.66f)),
      Place("goal", "GoalPad", 0.5f, 0),
  };
  puzzle.objectives = {Goal(1, "key_ball", "goal", 1.0f)};
  puzzle.solutionKits = {{"Ramp", "Plank"}};
  puzzle.objectLimit = 2;
  puzzle.mabbin3SparkBoundary = 3000;
  puzzle.mabbin2SparkBoundary = 1500;
  puzzle.sparksForVictory = 3;
  DemoLevel demo = Make(2, "Theme_Park", false, puzzle);
  // The same challenge once more under the name the puzzle tutorial belongs
  // to: its first visit teaches play and stop, placing and deleting.
  Puzzle intro = puzzle;
  intro.name = kIntroPuzzle;
  demo.level.layouts[0].puzzles.push_back(std::move(intro));
  // And under the name of the theme park's go-kart puzzle, whose tutorial
  // opens with three message boxes the player closes one by one.
  Puzzle goKart = puzzle;
  goKart.name = kGoKartPuzzle;
  demo.level.layouts[0].puzzles.push_back(std::move(goKart));
  // And under the name of the fan puzzle, with a fan in the kit before the
  // ramp: its tutorial has the player place a fan and turn it.
  Puzzle fan = puzzle;
  fan.name = kFanPuzzle;
  fan.solutionKits = {{"Fan", "Ramp"}};
  fan.objectLimit = 3;
  demo.level.layouts[0].puzzles.push_back(std::move(fan));
  // The player's pointer starts in the middle of the camera box: that lies
  // 24 pointer steps right of the ramp's place and 12 above it.
  demo.level.layouts[0].cameraMoveYMax = 24.1f;
  // A flag waves at the yard's right end (the animated object of the demo).
  demo.level.layouts[0].objects.push_back(Place("flag", "Flag", 15, 0));
  // The level-select hub's cog over the demo puzzle (a player who comes
  // from Home's hub starts the puzzle from it).
  demo.level.layouts[0].objects.push_back(Place("Puzzle_" + std::string(kDemoPuzzle), "PuzzleCog", 6, 7.5f));
  return demo;
}

// The theme's soft blue-grey fill (the decorations take their tint from
// it).
level_writer::Light YardFill() {
  level_writer::Light fill;
  fill.lightName = "YardFill";
  fill.type = level_writer::Light::kAmbient;
  fill.colour = 0x605050;  // red 0x50, green 0x50, blue 0x60
  return fill;
}

// A warm sun that casts the shadows: high up, in front of the yard (on the
// camera's side) and towards its left end, the ramp's (x below 0).
std::vector<level_writer::Light> YardLights() {
  level_writer::Light sun;
  sun.objectName = "YardSun";
  sun.lightName = "YardSun";
  sun.type = level_writer::Light::kDirectional;
  sun.colour = 0xE8F8FF;
  sun.pitch = 45;
  sun.yaw = -30;
  sun.radius = 100;
  sun.fallOffStart = 100;
  sun.shadowCast = true;
  sun.shadowLevel = 0.5f;
  return {sun};
}

level_writer::Theme YardTheme() {
  level_writer::Theme theme;
  theme.objectName = kThemeName;
  theme.toolTipName = "Demo yard";
  theme.skyTexture = kSkyTexture;
  theme.clutFile = kClutName;
  theme.clutScreenBlend = 1.0f;
  theme.lights = {YardFill()};
  // A fountain of sparks beside the yard, running while the level does.
  level_writer::PlacedEffect fountain;
  fountain.oefName = kDemoEffect;
  fountain.position[0] = 9.0f;
  fountain.position[2] = -1.0f;
  theme.effects = {fountain};
  return theme;
}

// The same yard at dusk: its own sky, the same light and colour table, no
// fountain.
level_writer::Theme DuskTheme() {
  level_writer::Theme theme = YardTheme();
  theme.objectName = kDuskThemeName;
  theme.toolTipName = "Yard at dusk";
  theme.skyTexture = kDuskSkyTexture;
  theme.clutFile = kDuskClutName;
  theme.effects.clear();
  return theme;
}

// The yard seen from 30 above its floor: 40 wide (the floor), 8 deep (the
// floor is 6) and 15 high (the camera box's top).
level_writer::ShadowRegion YardShadows() {
  level_writer::ShadowRegion region;
  region.objectName = "YardShadows";
  region.extents[0] = 40;
  region.extents[1] = 15;
  region.extents[2] = 8;
  region.lightCamHeight = 30;
  region.lightCamNear = 1;
  region.lightCamFar = 50;
  region.tint[0] = region.tint[1] = region.tint[2] = 64;
  region.skinShadows = true;  // the flag casts too
  return region;
}

// The devices at work, in Future_World_II: a launcher fires bolts into a
// teleporter's entry, they come out of its exit high up on the right; a
// vortex swallows the first thing to fall into it and goes with it; left of
// them a dart gun shoots its dart into the balloon moored over its muzzle,
// which bursts it. The puzzle drops its ball onto the vortex: the ball into
// the teleporter.
DemoLevel Workshop() {
  DemoLevel demo =
      Make(15, kDevicesLevel, false,
           KitPuzzle(kDevicesLevel, {Place("ball", "Ball", 9, 3)}, Goal(14, "ball"), {"Crate", "Ball"}));
  std::vector<Instance>& objects = demo.level.layouts.front().objects;
  objects.push_back(Place("launcher", "Launcher", -14, 0.5f));
  objects.push_back(Place("teleporter", "TwinTeleporter", -6, 0));
  objects.push_back(Place("vortex", "Vortex", 9, 0));
  objects.push_back(Place("dart_launcher", "DartLauncher", -16.5f, 0.5f));
  objects.push_back(Place("moored_balloon", "MooredBalloon", -16.5f, 1.7f));
  return demo;
}

// A creature of the magnet mode's creatures page: the yard's flag walking
// about on its pole. It flutters while it idles (once, so it soon wants to
// move) and waves as it walks, a unit a second, over whatever scenery it
// stands on (the shelf's top), turning any way; its box for picking and
// meeting props is the lamp's.
// `unlock` adds the fields that say which theme's sparks unlock it.
std::string WalkerEntry(const std::string& unlock) {
  return R"(
object Walker GameObjectDictionaryEntry {
  ObjectDescriptors [ { Name "walker" CanBePlaced 1 Physics { Shape 1 Mass 0 Sensor 1
    Polygons [ { Vertices [ { X -0.05 Y 0 } { X 0.05 Y 0 } { X 0.05 Y 0.1 } { X -0.05 Y 0.1 } ] } ] }
    Render { PickingCollisionMeshHIGH "lamp_pick" PickingCollisionMesh "walker_pick_low" }
    Creature { Model { MeshName "flag" ModelName "flag" ShadowType 9 ShadowReciever 1 }
      PlacementAnimation { AnimationName "flutter" MinNumRepeats 1 MaxNumRepeats 1 PickingWeight 1 }
      PlacementToIdleAnimation { AnimationName "flutter" MinNumRepeats 1 MaxNumRepeats 1 PickingWeight 1 }
      IdleAnimations [ { AnimationName "flutter" MinNumRepeats 1 MaxNumRepeats 1 PickingWeight 1 } ]
      MovingAnimations [ { AnimationName "wave" MinNumRepeats 5 MaxNumRepeats 5 PickingWeight 1 MovementSpeed 0.5 } ]
      ReactionAnimations [ { AnimationName "wave" MinNumRepeats 1 MaxNumRepeats 1 PickingWeight 1 } ]
      IsCreature 1 MaxSlope 50 MaxTurningAngle 0 } } ]
  Magnet 1 OverrideInitialRotationAngle 1 InitialRotationAngle 90
  ToolTipName "Walker"
)" + unlock + R"(}
)";
}

// The magnet level's own templates, music and paint tools (a round brush and an
// eraser, both dabbing the soft disc texture, a sheet for the acetates
// whose animated material ripples it,
// daisies for the decorators and a green sticky tag). The shelf is scenery: a
// broad box behind the building plane, whose top (y 2, z -4 to -40) takes
// props; its front face is upright and refuses them. The lamp is a magnet
// prop of the coverflow. Both are bodies to the physics (every part is):
// static sensors too small to meet anything, the shelf's inside the floor.
// The round brush rings the bells (the dynamic music's instrument) as each
// stroke starts; the music's beat (the demo bank's tempo of "Music_Demo", or
// the slower "Music_Slow") rings each bell again when its beat slot comes
// round (every four beats) while it lives (5 to 7 s); its one chord change
// bends the notes into a major scale. The material mode offers one material, red and white
// squares. The weather modes choose between a clear sky and one of fountains (the demo
// effect, switched on in front of the shelf).
std::string MagnetLevelObjects() {
  return R"(
object Shelf GameObjectDictionaryEntry {
  ObjectDescriptors [ { Name "shelf" Physics { Shape 1 Mass 0 Sensor 1
    Polygons [ { Vertices [ { X -0.05 Y -0.55 } { X 0.05 Y -0.55 } { X 0.05 Y -0.45 } { X -0.05 Y -0.45 } ] } ] }
    Render { MeshName "shelf" PickingCollisionMeshHIGH "shelf_pick" ShadowType 9 ShadowReciever 1 } } ]
  WorldObject 1
}
object Lamp GameObjectDictionaryEntry {
  ObjectDescriptors [ { Name "lamp" CanBePlaced 1 Physics { Shape 1 Mass 0 Sensor 1
    Polygons [ { Vertices [ { X -0.05 Y 0 } { X 0.05 Y 0 } { X 0.05 Y 0.1 } { X -0.05 Y 0.1 } ] } ] }
    Render { MeshName "lamp" PickingCollisionMeshHIGH "lamp_pick" ShadowType 9 ShadowReciever 1 } } ]
  Magnet 1
  ToolTipName "Lamp"
}
)" + WalkerEntry("") + R"(object DemoBells DobDynamicMusicInstrumentDescriptor {
  Min 12 Max 30 NoteLimit 4 BeatCount 4 LifeBase 5 LifeVar 2 InstrumentEvent "Play_DemoBells"
  PitchWaveForms [ { Type 1 BaseBase 0 AmpBase 8 FreqBase 100 ClampMin 0 ClampMax 40 } ]
}
object DemoMajor DobNoteMap { C 1 Db 1 D 3 Eb 3 E 5 F 6 Gb 6 G 8 Ab 8 A 10 Bb 10 B 12 }
object DemoTune DobMusicSequence { MusicEventName "Music_Demo" ChordChanges [ { Bar 0 Beat 0 NoteMap "DemoMajor" } ] }
object SlowTune DobMusicSequence { MusicEventName "Music_Slow" ChordChanges [ { Bar 0 Beat 0 NoteMap "DemoMajor" } ] }
object RoundBrush PaintBrushDescriptor {
  TextureName "paint_brush_disc" TextureWidth 32 TextureHeight 32 Scatter 1 DefaultColour 4294967295
  PaintStartEvent "Play_PaintStart" PaintStopEvent "Play_PaintStop" PaintChangeDirectionEvent "Play_PaintTurn"
  DynamicMusicInstrument "DemoBells"
}
object SoftEraser ErasorDescriptor {
  ToolTipName "Soft eraser" TextureName "paint_brush_disc" TextureWidth 32 TextureHeight 32
  PaintStartEvent "Play_EraseStart" PaintStopEvent "Play_EraseStop"
}
object Daisies SpriteBrushDescriptor {
  Material { TextureName "paint_brush_disc" } ToolTipName "Daisies" Radius 24 Proximity 0.25 Width 1.2 Height 1.2
  DefaultColour 4290805983 CreationOefName "EL_Zanvil_Daisy_Spray"
}
object GreenTag StickyTagDescriptor {
  Material { TextureName "paint_brush_disc" } ToolTipName "Green tag" Width 4 Height 4 DefaultColour 4282433600
}
object SoftSheet AcetateDescriptor {
  ToolTipName "Soft sheet" TextureName "paint_sheet" Width 120 Height 90 DefaultColour 4290822336
  WiskelName "SheetRipple" WiskelBindingName "SoftSheet"
  AcetatePlacedSound "Play_SheetPlaced" AudioLoopStartEvent "Play_SheetLoop" AudioLoopEndEvent "Stop_SheetLoop"
}
object ReskinMaterials DobMaterialList {
  Materials [ { ToolTipName "Checker" TextureName "reskin_checker" ReskinSound "Play_Reskin" }
              { ToolTipName "Stripes" TextureName "reskin_stripes" ReskinSound "Play_Reskin" } ]
}
object Clear DobWeather { ToolTipName "Clear" }
object Fountains DobWeather { ToolTipName "Fountains"
  WeatherEffect { OefName "EL_Zanvil_Fountains" On 1 BlendWeight 1 Position { X -2 Y 0 Z -1 }
    ParticleTint { R 128 G 128 B 128 A 128 } PostProTint { R 128 G 128 B 128 A 128 } } }
)";
}

// The demo puzzle's level belongs to the yard theme, whose first spark
// unlocks the walking flag (a creature), a sheet of its own and a
// material: the puzzle's results show them among what the new sparks
// unlocked.
std::string ThemeParkUnlocks() {
  return WalkerEntry("  ThemeForUnlockingOverride { FilterCategory \"ThemeYard\" } UnlockThreshold 1\n") + R"(
object ThemeParkThemes ThemeToLevelLinker {
  ThemeLevelData [ { FilterCategories { FilterCategory "ThemeYard" } LevelName "Theme_Park" } ]
}
object YardSheet AcetateDescriptor {
  ToolTipName "Yard sheet" TextureName "paint_sheet" Width 60 Height 45 DefaultColour 4290822336
  ThemeForUnlockingOverride { FilterCategory "ThemeYard" } UnlockThreshold 1
}
object YardMaterials DobMaterialList {
  Materials [ { ToolTipName "Stripes" TextureName "reskin_stripes"
                ThemeForUnlockingOverride { FilterCategory "ThemeYard" } UnlockThreshold 1 } ]
}
)";
}

// The railing is scenery like the magnet level's shelf: its model and
// picking mesh stand off the building plane (in front of it), its body is a
// static sensor too small to meet anything, inside the floor.
std::string RailingObjects() {
  return R"(
object Railing GameObjectDictionaryEntry {
  ObjectDescriptors [ { Name "railing" Physics { Shape 1 Mass 0 Sensor 1
    Polygons [ { Vertices [ { X -0.05 Y -0.55 } { X 0.05 Y -0.55 } { X 0.05 Y -0.45 } { X -0.05 Y -0.45 } ] } ] }
    Render { MeshName "railing" PickingCollisionMeshHIGH "railing_pick" ShadowType 9 ShadowReciever 1 } } ]
  WorldObject 1
}
object Awning GameObjectDictionaryEntry {
  ObjectDescriptors [ { Name "awning" Physics { Shape 1 Mass 0 Sensor 1
    Polygons [ { Vertices [ { X -0.05 Y -0.55 } { X 0.05 Y -0.55 } { X 0.05 Y -0.45 } { X -0.05 Y -0.45 } ] } ] }
    Render { MeshName "awning" PickingCollisionMeshHIGH "awning_pick" ShadowType 9 ShadowReciever 1 } } ]
  WorldObject 1
}
# A decorator with a tight spray, so that the stamps go where the pointer is.
object Moss SpriteBrushDescriptor {
  Material { TextureName "paint_brush_disc" } ToolTipName "Moss" Radius 2 Proximity 0.25 Width 1.2 Height 1.2
  DefaultColour 4282433600 CreationOefName "EL_Zanvil_Daisy_Spray"
}
)";
}

}  // namespace

std::vector<DemoLevel> DemoLevels(const std::string& dictionary) {
  const Instance ball = Place("ball", "Ball", -11.3f, 5.3f);
  const Instance goal = Place("goal", "GoalPad", 5, 0);
  std::vector<DemoLevel> levels;
  levels.push_back(Home());
  levels.push_back(ThemePark());

  // 2: play on for five seconds with the cart rolling.
  levels.push_back(
      Make(3, "Transport", true,
           KitPuzzle("Transport", {Place("cart", "Cart", -7, 5)}, Goal(2, "", "", 5), {"Block", "Crate"})));
  // The puzzle opens with a fly-through: close on the cart, then out over
  // the yard, where building starts.
  levels.back().level.layouts[0].puzzles[0].extraFields =
      "PreviewCameras [ { LookAtPosition { X -7 Y 5 } Name \"cart\" Duration 0 Hold 2 Distance 10 YOffset 2 } "
      "{ LookAtPosition { X 2 Y 6 } Name \"yard\" Duration 1.5 Hold 1 Distance 28 UseThisAsPostPreviewCamera 1 } ]";
  // 3: a type without a rule of its own; its record still names its objects.
  levels.push_back(Make(4, "Family_Home", true,
                        KitPuzzle("Family_Home", {ball, goal}, Goal(3, "ball", "goal"), {"Crate"})));
  // 4: any ball (not the player's) onto the goal pad.
  levels.push_back(Make(5, "Space", true,
                        KitPuzzle("Space", {ball, Place("ball_2", "Ball", -10, 6), goal},
                                  Goal(4, "Ball", "goal"), {"Crate", "Block"})));
  // 5: any ball against any building block. A puzzle without a kit is won
  // by score: the key ball earns bonuses on its way down the ramp.
  levels.push_back(Make(
      6, "Landscape", true,
      KitPuzzle("Landscape", {Key(ball), Place("block_1", "Block", 4, 0.3f), Place("block_2", "Block", 4, 0.9f)},
                Goal(5, "Ball", "Block"), {"Crate"})));
  levels.back().level.layouts[0].puzzles[0].solutionKits.clear();
  // The same yard won by score with bonuses on the way: a multiplier star
  // on the ramp in the key ball's path, and a key crate hooked under a
  // balloon that rises into a pin hanging upside down above it and bursts.
  Puzzle bonuses = levels.back().level.layouts[0].puzzles[0];
  bonuses.name = kBonusesPuzzle;
  bonuses.objects.push_back(Place("star", "Star", -8, 3.25f));
  bonuses.objects.push_back(Key(Place("key_crate", "Crate", 10, 0.5f)));
  Instance balloon = Place("balloon", "HookBalloon", 10, 2);
  balloon.attachHookToObject = "key_crate";
  bonuses.objects.push_back(balloon);
  bonuses.objects.push_back(Turned(Place("pin", "Pin", 10, 4.2f), 270));
  levels.back().level.layouts[0].puzzles.push_back(std::move(bonuses));
  // 6: burst the balloon.
  levels.push_back(
      Make(7, "Ancient_History", false,
           KitPuzzle("Ancient_History", {Place("balloon", "Balloon", 2, 3), Place("pin", "Pin", -3, 0)},
                     Goal(6, "balloon"), {"Crate", "Ball"})));
  // 7: all three crates on the goal pad together for two seconds.
  Objective together = Goal(7, "", "goal", 2);
  together.objectList = {"crate_1", "crate_2", "crate_3"};
  levels.push_back(Make(8, "Future_World", false,
                        KitPuzzle("Future_World",
                                  {Place("crate_1", "Crate", -6, 0.5f), Place("crate_2", "Crate", -8, 0.5f),
                                   Place("crate_3", "Crate", -10, 0.5f), goal},
                                  together, {"Ball", "Block"})));
  // 8: a building block onto the goal pad.
  levels.push_back(
      Make(9, "Skate", true,
           KitPuzzle("Skate",
                     {ball, Place("block_1", "Block", -1, 0.3f), Place("block_2", "Block", -1, 0.9f), goal},
                     Goal(8, "", "goal"), {"Crate"})));
  // 9: press the button until it activates.
  levels.push_back(Make(10, kRailingLevel, true,
                        KitPuzzle(kRailingLevel, {ball, Place("button", "Button", 4, 0)}, Goal(9, "button"),
                                  {"Crate", "Block"})));
  // A railing in front of the yard's right half: nothing is placed where
  // the player sees it in the way.
  levels.back().level.layouts[0].objects.push_back(Place("railing", "Railing", 0, 0));
  levels.back().level.layouts[0].objects.push_back(Place("awning", "Awning", 0, 0));
  // The same slab low in front of the yard's left end, a bench whose top the
  // player looks down on.
  levels.back().level.layouts[0].objects.push_back(Place("bench", "Awning", -15, -7.5f));
  // 10: feed the eater twice.
  Objective feed = Goal(10, "eater");
  feed.counter = 2;
  levels.push_back(Make(11, "Gothic", true,
                        KitPuzzle("Gothic",
                                  {Place("eater", "Eater", 6, 0), Place("food_1", "Food", -11, 5.6f),
                                   Place("food_2", "Food", -10, 5.1f)},
                                  feed, {"Crate", "Block"})));
  // 11: a whole turn of the wheel. The kit's lantern hangs from the
  // gantry's hook points, the middle one where the placement pointer starts
  // (the middle of the camera box); the yard's right corner is closed to
  // placing.
  levels.push_back(Make(12, "Theme_Park_II", true,
                        KitPuzzle("Theme_Park_II", {Place("wheel", "Ball", -11.3f, 5.3f)}, Goal(11, "wheel"),
                                  {"Lantern", "Crate"})));
  levels.back().level.layouts[0].objects.push_back(Place("gantry", "Gantry", 0, 6.25f));
  // Nothing may be placed in the yard's right corner, which its marker shows.
  levels.back().level.layouts[0].puzzles[0].placementRegions = {{"corner", true, 8, 0, 12, 4}};
  // 12: the ball through the gate, in on one side and out on the other.
  levels.push_back(Make(
      13, "Family_Home_II", true,
      KitPuzzle("Family_Home_II", {ball, Place("gate", "Gate", 2, 0)}, Goal(12, "ball", "gate"), {"Crate"})));
  // 13: the balloon burst by this pin and no other.
  levels.push_back(Make(14, "Space_II", false,
                        KitPuzzle("Space_II",
                                  {Place("balloon", "Balloon", 2, 3), Place("pin", "Pin", -3, 0),
                                   Place("decoy_pin", "Pin", 8, 0)},
                                  Goal(13, "balloon", "pin"), {"Crate", "Ball"})));
  // 14: the ball into the teleporter (a vortex), beside a launcher and a
  // teleporter at work.
  levels.push_back(Workshop());
  // 15: the ball gone from the world; the level's scenery and music are the
  // magnet mode's and the dynamic music's demo (MagnetLevel).
  levels.push_back(
      Make(16, kMagnetLevel, true, KitPuzzle(kMagnetLevel, {ball}, Goal(15, "ball"), {"Crate"})));
  levels.back().level.layouts[0].objects.push_back(Place("shelf", "Shelf", 0, 0));
  levels.back().level.layouts[0].musicSequence = kDemoTune;
  // Two creative chains of props stuck to the shelf's top. The first, one
  // link where the demo's player puts its first lamps; the second, which
  // begins after the pause that follows the first, two links along the
  // shelf, the spark flying from one to the other.
  levels.back().level.layouts[0].extraFields =
      "Chains [ { Links [ { Position { X 0 Y 2 Z -11 } Type 1 SuccessCount 1 } ] }"
      " { Links [ { Position { X 0 Y 2 Z -11 } Type 1 SuccessCount 1 }"
      " { Position { X 8 Y 2 Z -11 } Type 1 SuccessCount 1 } ] } ]"
      // A door far off to the left, out of the picture, to the Space level,
      // which a player's first spark opens. Only the hub (a player who came
      // through Home's door) counts it among the doors a spark can open:
      // the first chain's spark there is followed by its level-unlocked
      // message; Home's puzzle level never has this door in its table, so
      // its sparks open nothing.
      " LevelLoaders [ { LevelName \"Space\" LevelLoaderName \"Level_Space\" VisibleThreshold 0"
      " UnlockThreshold 1 NumSparksInLevel 3 } ]";
  levels.back().level.layouts[0].objects.push_back(Place("Level_Space", "LevelDoor", -310, 9));

  for (DemoLevel& demo : levels) {
    // A level without music of its own plays the yard's tune (the magnet
    // level's own music is its music mode's choice, the yard's not among it).
    demo.level.extraObjects = dictionary;
    bool yardTune = false;
    for (Layout& layout : demo.level.layouts) {
      if (!layout.musicSequence.empty()) continue;
      layout.musicSequence = kYardTune;
      yardTune = true;
    }
    if (yardTune) {
      demo.level.extraObjects +=
          "\nobject " + std::string(kYardTune) + " DobMusicSequence { MusicEventName \"Music_Yard\" }\n";
    }
    for (Layout& layout : demo.level.layouts) {
      // After a level's or puzzle's fly-through the camera builds at its
      // middle distance, the one every level starts at.
      layout.postPreviewCameraDistanceIndex = 1;
      for (Puzzle& puzzle : layout.puzzles) puzzle.postPreviewCameraDistanceIndex = 1;
      // Each puzzle's description, which the HUD's objective line shows,
      // says what its first objective asks.
      for (Puzzle& puzzle : layout.puzzles) {
        if (puzzle.descriptionStringId.empty() && !puzzle.objectives.empty())
          puzzle.descriptionStringId = "PUZZLE_GOAL_" + std::to_string(puzzle.objectives.front().type);
      }
    }
    if (demo.name == kMagnetLevel) demo.level.extraObjects += MagnetLevelObjects();
    if (demo.name == kRailingLevel) demo.level.extraObjects += RailingObjects();
    // The Gothic yard lies in a purple fog that thickens with the distance
    // from the camera.
    if (demo.name == "Gothic") {
      demo.level.extraObjects += std::string("object GothicFog DobFogMap { TextureName \"") + kFogTexture +
                                 "\" Colour 2139103328 Projection 0 Near 10 Far 70 Radius 1000 FallOffStart 100 }\n";
      // Two visibility zones split at x = -2: the camera's (the yard's
      // right, with the floor reaching into both) does not see the left
      // one, so the ramp, wholly inside it, is not drawn.
      demo.level.extraObjects +=
          "object GothicZones LevelZones { Zones ["
          " { Min { X -2 Y -50 Z -200 } Max { X 300 Y 200 Z 200 } SeenZones 1 }"
          " { Min { X -300 Y -50 Z -200 } Max { X -2 Y 200 Z 200 } SeenZones 2 } ] }\n";
    }
    if (demo.name == "Theme_Park") demo.level.extraObjects += ThemeParkUnlocks();
    demo.level.lights = YardLights();
    demo.level.themes = {YardTheme()};
    if (demo.name == kMagnetLevel) demo.level.themes.push_back(DuskTheme());
    demo.level.shadowRegions = {YardShadows()};
    for (Layout& layout : demo.level.layouts) layout.theme = kThemeName;
    for (const Layout& layout : demo.level.layouts) {
      for (const Instance& in : layout.objects) demo.usesRampOutline |= in.definitionName == "Ramp";
      for (const Puzzle& puzzle : layout.puzzles) {
        for (const Instance& in : puzzle.objects) demo.usesRampOutline |= in.definitionName == "Ramp";
        for (const auto& kit : puzzle.solutionKits) {
          for (const std::string& item : kit) demo.usesRampOutline |= item == "Ramp";
        }
      }
    }
  }
  return levels;
}

namespace {

// An axis-aligned box from `lo` to `hi`, faces outwards.
colmesh::Shape Box(std::array<float, 3> lo, std::array<float, 3> hi) {
  colmesh::Shape box = colmesh::Cube(1);
  for (auto& v : box.vertices) {
    for (int i = 0; i < 3; ++i) v[i] = lo[i] + (v[i] + 1) * 0.5f * (hi[i] - lo[i]);
  }
  return box;
}

}  // namespace

std::vector<std::pair<std::string, std::vector<uint8_t>>> MagnetPickingMeshes() {
  return {{"shelf_pick", colmesh::WriteCol9(Box(kShelfLow, kShelfHigh))},
          {"lamp_pick", colmesh::WriteCol9(Box(kLampLow, kLampHigh))}};
}

std::pair<std::string, std::vector<uint8_t>> WalkerLowMesh() {
  return {"walker_pick_low", colmesh::WriteBareMesh(Box(kLampLow, kLampHigh))};
}

std::pair<std::string, std::vector<uint8_t>> RailingPickingMesh() {
  return {"railing_pick", colmesh::WriteCol9(Box(kRailingLow, kRailingHigh))};
}

std::pair<std::string, std::vector<uint8_t>> AwningPickingMesh() {
  return {"awning_pick", colmesh::WriteCol9(Box(kAwningLow, kAwningHigh))};
}

colmesh::Outline RampOutlinePoints() { return {{0, 0}, {9, 0}, {0, 5}}; }

std::vector<uint8_t> RampOutline() { return colmesh::WriteOutlines({RampOutlinePoints()}); }

std::string LevelStreamPath(const std::string& levelName) { return "Levels/" + levelName + ".str"; }

std::string LevelResourceName(const std::string& levelName) { return "Levels\\" + levelName + ".dare"; }

std::vector<uint8_t> LevelPuzzleTable(const std::vector<DemoLevel>& levels) {
  std::vector<uint8_t> table(kLevelPuzzleTableBytes, 0);
  for (const DemoLevel& demo : levels) {
    const int32_t row = demo.level.id;
    // The free level's puzzles and those past a row's room are not searched
    // for by number: the gallery's search offers only what the row holds.
    const int32_t room = row <= 0 || row >= kLevelTableSize - 1 ? 0 : row == 1 ? 1 : kLevelPuzzleColumns;
    int32_t column = 0;
    for (const level_writer::Layout& layout : demo.level.layouts) {
      for (const level_writer::Puzzle& puzzle : layout.puzzles) {
        if (column >= room) break;
        const uint32_t hash = HashNameNoCase(puzzle.name.c_str());
        const size_t at = (static_cast<size_t>(row) * kLevelPuzzleColumns + column++) * 4;
        for (int b = 0; b < 4; ++b) table[at + b] = static_cast<uint8_t>(hash >> (8 * b));
      }
    }
  }
  return table;
}

}  // namespace demo_data

// Writes levels from plain values: a level's layouts (placed objects, camera
// and fall-out rectangles, music, theme, ambience) and their puzzles (placed
// objects, objectives, solution kits, placement regions, spark boundaries and
// limits), the level's lights, environmental themes and shadow regions, plus
// any further objects given as description text (dictionary entries, music
// sequences ...). `Describe` gives the dare_writer description; `Build` the
// DaRe block.
//
// An empty text is written as no text (null), which is how the data leaves
// a name out. Floats are written so that they read back exactly. Not
// thread-safe (Build reads the data model's registry; call
// `datamodel::BindDataTypes` first).
#ifndef ZANVIL_TOOLS_LEVEL_WRITER_LEVEL_WRITER_H_
#define ZANVIL_TOOLS_LEVEL_WRITER_LEVEL_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace level_writer {

struct Instance {
  std::string instanceName;
  std::string definitionName;
  float x = 0;
  float y = 0;
  float orientation = 90;  // degrees; 90 is the template's own upright
  bool xFlip = false;
  bool keyObject = false;
  bool dontCameraTrack = false;
  bool failIfFallsOut = false;
  std::string attachHookToObject;
};

// An instance at (x, y) in its template's upright, nothing else set.
Instance Place(const std::string& instanceName, const std::string& definitionName, float x = 0, float y = 0);

struct Objective {
  std::vector<std::string> objectList;
  int32_t type = 0;
  std::string objectA;
  std::string objectB;
  float time = 0;
  int32_t condition = 0;
  bool categoriesIncludePlayerObjects = false;
  int32_t counter = 0;
};

struct Region {
  std::string name;
  bool blocksPlacement = false;
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
};

struct Puzzle {
  std::string name;
  std::string descriptionStringId;
  std::vector<Instance> objects;
  std::vector<Objective> objectives;
  // Each kit lists definition names; an empty name is an empty kit item.
  std::vector<std::vector<std::string>> solutionKits;
  std::vector<Region> placementRegions;
  bool hidden = false;
  bool isContraptionPuzzle = false;
  bool isPickupPuzzle = false;
  bool cameraTrackAllUserObjects = false;
  int32_t postPreviewCameraDistanceIndex = 0;
  int32_t par3SparkBoundary = 0;
  int32_t par2SparkBoundary = 0;
  int32_t mabbin3SparkBoundary = 0;
  int32_t mabbin2SparkBoundary = 0;
  int32_t objectLimit = 0;
  int32_t sparksForVictory = 0;
  // Description text added inside the puzzle's record (further fields).
  std::string extraFields;
};

struct Layout {
  std::string objectName = "Level";  // the data object's name
  std::string layoutName;
  std::vector<Instance> objects;
  std::vector<Puzzle> puzzles;
  int32_t postPreviewCameraDistanceIndex = 0;
  float cameraMoveXMin = 0, cameraMoveXMax = 0, cameraMoveYMin = 0, cameraMoveYMax = 0;
  float objectFailXMin = 0, objectFailXMax = 0, objectFailYMin = 0, objectFailYMax = 0;
  float backPlaneX = 0, backPlaneY = 0, backPlaneZ = 0;
  std::string musicSequence;
  std::string theme;
  std::string ambienceStartEvent;
  std::string ambienceStopEvent;
  std::string defaultCreation;
  // Description text added inside the layout's record (further fields).
  std::string extraFields;
};

// A light ("DobLight"), for the PC. Angles in degrees: pitch 0 shines
// straight down, and the yaw turns that about the vertical axis.
struct Light {
  std::string objectName;  // the data object's name (lights in a theme have none)
  std::string lightName;
  enum Type : int32_t { kAmbient = 1, kDirectional = 2, kPoint = 3, kRim = 4 };
  int32_t type = kDirectional;
  uint32_t colour = 0xFFFFFF;  // red in the low byte, then green and blue
  float intensity = 1;
  float x = 0, y = 0, z = 0;
  float radius = 0;
  float fallOffStart = 0;  // per cent of the radius
  float pitch = 0, yaw = 0;
  bool lightAll = true, lightPeople = true, lightCreature = true, lightProp = true;
  bool shadowCast = false;
  float shadowLevel = 0;
  int32_t local = 0;
};

// An effect placed by a theme ("DobOrviEffect"): named by its effect file's
// base name and turned `rotation` degrees about the view axis; with `on` it
// runs while the theme is active.
struct PlacedEffect {
  std::string oefName;
  float position[3] = {};
  float rotation = 0;
  float blendWeight = 1;
  bool on = true;
};

// An environmental theme ("DobEnvironmentalTheme"): the game finds it by its
// sky texture's name, and switching to it brings its colour table in.
struct Theme {
  std::string objectName;
  std::string toolTipName;
  std::string skyTexture;
  std::string clutFile;  // a "FullScreenCLUT" resource
  float clutScreenBlend = 0;
  std::vector<Light> lights;
  std::vector<PlacedEffect> effects;
};

// A shadow region ("DobShadowRegion"): a box of the world seen from above by
// the light camera. The second ("next-gen") values repeat the first.
struct ShadowRegion {
  std::string objectName;
  float position[3] = {};
  float extents[3] = {};
  float lightCamHeight = 0, lightCamNear = 0, lightCamFar = 0;
  float rotationAngle = 0;  // radians
  int32_t tint[3] = {};
  bool disableShadow = false;
  bool skinShadows = false;
};

struct Level {
  int32_t id = 0;
  std::vector<Layout> layouts;
  std::vector<Light> lights;
  std::vector<Theme> themes;
  std::vector<ShadowRegion> shadowRegions;
  // Description text of further objects, written before the layouts.
  std::string extraObjects;
};

// A dictionary entry with one part named `partName` (the entry's own name
// when empty), as description text for `Level::extraObjects`; `flags` is
// added inside the record as written (e.g. "Pickup 1").
std::string DictionaryEntry(const std::string& name, const std::string& flags = "",
                            const std::string& partName = "");

std::string Describe(const Level& level);
bool Build(const Level& level, std::vector<uint8_t>* block, std::string* error);

}  // namespace level_writer

#endif  // ZANVIL_TOOLS_LEVEL_WRITER_LEVEL_WRITER_H_

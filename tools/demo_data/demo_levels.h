// The demo's levels as level-writer values: one per row of the level table
// ("Home" first, then the themed levels in table order), all built on one
// dictionary text of object templates. "Home" is the demo yard without a
// puzzle; every other level has one puzzle, "<LevelName>_Puzzle", whose
// objectives show one objective type (1-15, one level each) with the
// objects that type needs. "Theme_Park" is the demo puzzle: its yard has no
// ramp, and its solution kit holds one; placed at the yard's left end
// (origin (-12, 0.05)), pressing Play solves the puzzle (a fan blows a key
// ball down the ramp onto the goal pad, and the ball pushes the key
// skittles standing on it to the pad's stop). "Future_World_II" shows the
// launcher, teleporter and vortex at work as soon as play starts.
//
// Every level carries the yard's lights (an ambient light and a sun that
// casts shadows), the environmental theme "DemoTheme" that its layout names
// (sky texture "DemoSky", colour table "DemoNeutral") and the shadow region
// over the yard; demo_scene.h gives what those name.
//
// Each level's first layout is named after its level; the caller writes a
// level into the level stream "Levels/<LevelName>.str" as the data resource
// "Levels\<LevelName>.dare", with the ramp's collision outline beside it when
// the level places the ramp or offers it in a kit.
#ifndef ZANVIL_TOOLS_DEMO_DATA_DEMO_LEVELS_H_
#define ZANVIL_TOOLS_DEMO_DATA_DEMO_LEVELS_H_

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/colmesh/colmesh.h"
#include "tools/level_writer/level_writer.h"

namespace demo_data {

constexpr const char* kDemoPuzzleLevel = "Theme_Park";
constexpr const char* kDemoPuzzle = "Theme_Park_Puzzle";
// A second puzzle of the demo level, the one the puzzle tutorial runs on.
constexpr const char* kIntroPuzzle = "IntroPuzzle";
// A third, the one whose tutorial shows the message boxes.
constexpr const char* kGoKartPuzzle = "7_Go_Kart_Skills_(Tallyrama)";
// A fourth, with a fan in its kit: its tutorial waits for the player to
// select a placed fan and turn it.
constexpr const char* kFanPuzzle = "4_Pigs_Will_Fly_(Complete_Me_Do)";
constexpr const char* kRampOutlineName = "ramp_outline";
// Where the demo's player places the kit's ramp (its origin).
constexpr float kDemoRampX = -12.0f;
constexpr float kDemoRampY = 0.05f;
constexpr const char* kDevicesLevel = "Future_World_II";
// Landscape's second puzzle, won by score with a pickup and a burster on
// the way.
constexpr const char* kBonusesPuzzle = "Landscape_Bonuses";
// The level whose scenery takes the magnet mode's props (its layout places
// the shelf) and whose music is "DemoTune".
constexpr const char* kMagnetLevel = "Free_Zanvil";
constexpr const char* kDemoTune = "DemoTune";
// The music of every other level.
constexpr const char* kYardTune = "YardTune";
// The shelf's and the lamp's boxes (their models and picking meshes).
constexpr std::array<float, 3> kShelfLow{-12, -1, -40}, kShelfHigh{12, 2, -4};
constexpr std::array<float, 3> kLampLow{-0.4f, 0, -0.4f}, kLampHigh{0.4f, 1.2f, 0.4f};
// The level with scenery in front of the building plane: a railing across
// the yard's right half, between the camera and where the player builds,
// which refuses placing behind it.
constexpr const char* kRailingLevel = "Pirate";
constexpr std::array<float, 3> kRailingLow{1, 3.45f, 5}, kRailingHigh{14, 3.7f, 5.5f};
// Above it, higher than the camera, an awning: its underside, which the
// player sees from below, takes no decorations. The level also places the
// same slab low in front of the yard's left end, whose top takes them.
constexpr std::array<float, 3> kAwningLow{1, 9, 5}, kAwningHigh{14, 9.3f, 12};

struct DemoLevel {
  std::string name;  // its level-table name
  level_writer::Level level;
  bool usesRampOutline = false;
};

// The levels on the dictionary text (data/demo/level/dictionary.txt).
std::vector<DemoLevel> DemoLevels(const std::string& dictionary);

// The game's puzzle table of these levels (gameplay/levels/level_puzzles.h):
// each level's row holds its puzzles' name hashes in its layouts' order, as
// many as the row may hold (Home one, the themed levels ten, "NONE" and
// "Free_Zanvil" none), in 17 x 10 little-endian words.
std::vector<uint8_t> LevelPuzzleTable(const std::vector<DemoLevel>& levels);

// The picking meshes ("COL") of the magnet level's shelf and lamp, by name.
std::vector<std::pair<std::string, std::vector<uint8_t>>> MagnetPickingMeshes();
// The low-detail picking mesh ("GOC3D", a bare mesh) of the magnet level's
// walking creature, the lamp's box, by name.
std::pair<std::string, std::vector<uint8_t>> WalkerLowMesh();
// The picking mesh ("COL") of the railing level's railing, by name.
std::pair<std::string, std::vector<uint8_t>> RailingPickingMesh();
std::pair<std::string, std::vector<uint8_t>> AwningPickingMesh();

// The ramp's collision outline: a right triangle 9 wide and 5 high, sloping
// down to the right from its origin; its points, and the "GOC" resource.
colmesh::Outline RampOutlinePoints();
std::vector<uint8_t> RampOutline();

// Where a level goes in the archive: the stream and its data resource.
std::string LevelStreamPath(const std::string& levelName);
std::string LevelResourceName(const std::string& levelName);

}  // namespace demo_data

#endif  // ZANVIL_TOOLS_DEMO_DATA_DEMO_LEVELS_H_

// What drawing the demo levels needs besides the levels themselves: the
// models the object templates name (data/demo/level/dictionary.txt), the
// textures their materials and the theme name, and the theme's colour table.
// Every level stream carries all of them.
//
// Models are lit props (kind 2, per-object lights) built from flat faces
// whose x-y outline is the template's physics shape (polygons extruded in
// z, circles as spheres or cylinders), each part in one plain colour so that
// a picture shows which is which; the flag is a character (kind 4) skinned
// to the flag skeleton's four bones. Every model has one material on the
// plain white texture "ModelWhite", so the vertex colours show as they are,
// but the fan's, on "ZanvilDemo", which draws the demo's animated material.
// Not thread-safe.
#ifndef ZANVIL_TOOLS_DEMO_DATA_DEMO_SCENE_H_
#define ZANVIL_TOOLS_DEMO_DATA_DEMO_SCENE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/fpm8_writer/fpm8_writer.h"

namespace demo_data {

// Base names of the resources ("TGA" images, the "FullScreenCLUT" table)
// and of the theme object.
constexpr const char* kModelTexture = "ModelWhite";
constexpr const char* kSkyTexture = "DemoSky";
// The fan's texture, which the demo's animated material is bound to.
constexpr const char* kMaterialTexture = "ZanvilDemo";
constexpr const char* kClutName = "DemoNeutral";
constexpr const char* kSparkTexture = "Orvi_Spark";  // the demo effects' particles
// The demo theme's placed fountain and the fan's draught (effect files).
constexpr const char* kDemoEffect = "EL_Zanvil_Demo";
constexpr const char* kFanEffect = "EL_Zanvil_Fan_Draught";
constexpr const char* kFireworksEffect = "EL_Zanvil_Fireworks";
constexpr const char* kSparkCogEffect = "EL_Zanvil_Creative_Spark_Cog";
constexpr const char* kDaisySprayEffect = "EL_Zanvil_Daisy_Spray";  // the daisies' spray bursts
// The sparkles over the puzzle results and unlock messages.
constexpr const char* kCogSparklesEffect = "EL_Zanvil_Puzzle_Flow_Cog_Sparkles";
// The creative chains' effects, by the names the game asks for them.
constexpr const char* kChainBurstEffect = "EL_Zanvil_Chain_Explode_Large";
constexpr const char* kScoreBurstEffect = "ScoreBurst";  // the score's bursts over its key objects
constexpr const char* kChainTrailEffect = "EL_Zanvil_Chain_Trail";
constexpr const char* kChainBeamEffect = "EL_Zanvil_Chain_Beam";
constexpr const char* kThemeName = "DemoTheme";
// The magnet level's second flip book: the yard at dusk, under a warm sky.
constexpr const char* kDuskThemeName = "DuskTheme";
constexpr const char* kDuskSkyTexture = "DemoDuskSky";
constexpr const char* kDuskClutName = "DemoDusk";  // the neutral table, under its own name
// The timed contact's glow on a goal pad and the teleporter's beam.
constexpr const char* kTimedContactEffect = "EL_Zanvil_Timed_Contact";
constexpr const char* kTeleportBeamEffect = "EL_Zanvil_Teleport_Beam";
// The launcher's bolts glow as they fly.
constexpr const char* kBoltGlowEffect = "EL_Zanvil_Bolt_Glow";
// The fountains weather's effect.
constexpr const char* kFountainsEffect = "EL_Zanvil_Fountains";

struct DemoModel {
  std::string name;      // the MeshName that names it
  std::uint32_t colour;  // its main colour, 0xAARRGGBB
  fpm8::LitModel model;
};

// The flag's bones are named after the animation skeleton's, in its order.
std::vector<DemoModel> DemoModels(const std::vector<std::string>& flagBoneNames);

// A coverflow thumbnail of a model ("<entry>.Thumbnail" of the archives):
// its faces as the game's camera sees them (from the front, the x-y plane),
// filling `width` x `height` less a margin, shaded by a light from the upper
// left on a pale ground, as a baseline JPEG. Empty for a model without faces.
std::vector<std::uint8_t> ModelThumbnailJpeg(const fpm8::LitModel& model, int width, int height);

// Engine images: plain white 8 x 8 with its mip levels, and a 64 x 64 sky
// from pale blue at the top to white at the horizon.
std::vector<std::uint8_t> ModelTextureImage();
std::vector<std::uint8_t> SkyImage();
// The same for the dusk sky, from deep orange at the top to pale gold.
std::vector<std::uint8_t> DuskSkyImage();
// A 32 x 32 white spot whose alpha falls off from the centre to the rim.
std::vector<std::uint8_t> SparkImage();
// The Gothic level's fog: white, clear up to a third of its range and
// thickening to half cover at its far end (u across the range).
constexpr const char* kFogTexture = "Zanvil_Fog";
std::vector<std::uint8_t> FogImage();
// The edit overlays' three pictures, by the names the game loads them
// with: "object_highlight_box", a 64 x 64 white frame (a nine-slice box:
// its outer quarter is the frame, the middle clear); "object_highlight_locked",
// a 32 x 32 amber padlock; "coverflowcall_icon", a 128 x 32 bar with an
// upward chevron, inviting the player to open the coverflow.
std::vector<std::uint8_t> HighlightBoxImage();
// The animated material's texture: 64 x 64 with its 7 levels, pale diagonal
// bands (cyan on white, opaque) that show the material's scrolling.
std::vector<std::uint8_t> MaterialTextureImage();
std::vector<std::uint8_t> HighlightLockedImage();
std::vector<std::uint8_t> CoverflowCallIconImage();
// The placement mode's hook point: a white ring with a dot in it.
std::vector<std::uint8_t> HookPointIconImage();
// The strings' and axle pegs' texture ("ET_String_01", "ET_String_02",
// "ET_PrimAxle_01"): plain white, so their vertex colours show.
std::vector<std::uint8_t> PlainWhiteImage();
// The paint brush's dab: a white disc of radius 15 whose rim fades out.
std::vector<std::uint8_t> PaintBrushDiscImage();
// The material mode's demo material: red and white squares.
constexpr const char* kReskinTexture = "reskin_checker";
std::vector<std::uint8_t> ReskinCheckerImage();
// The level's second material, which the player picks in the coverflow:
// blue and yellow stripes.
constexpr const char* kReskinStripesTexture = "reskin_stripes";
std::vector<std::uint8_t> ReskinStripesImage();
// The demo sheet (acetate): "paint_sheet", a 64 x 64 white disc whose rim
// fades out, and its ripple frames "paint_sheet_ripple0" to 3, the same
// disc with a grey ring further out in each.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> SheetImages();
// The pictures of items the results screen shows unlocked (a "Thumbnail"
// each, by the name the game asks for), as RGB planes top row first: the
// yard's sheet "YardSheet" (the light sheet with a ripple on grass green),
// the stripes material "reskin_stripes" (its blue and yellow stripes) and
// the walking flag "walker" (an orange flag on a brown pole on lilac).
struct RgbPicture {
  std::string name;
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};
std::vector<RgbPicture> UnlockThumbnails();
// A picture as the game's thumbnails are stored: a baseline JPEG.
std::vector<std::uint8_t> Jpeg(const RgbPicture& picture);
// Icons of the level-select hub, by the names the game loads them with:
// "levelbase_empty" (a blue disc, the base of a door to a level), "L_01"
// (the number 1 on it), "level_lock" (a padlock), "cog_body_empty" and
// "cog_body_complete" (a grey and a golden cog over a puzzle).
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> HubIconImages();
// A 16 x 16 x 16 identity table at 32 bits a texel: it leaves colours as
// they are, so that pictures of the demo keep their model colours.
std::vector<std::uint8_t> NeutralClut();

}  // namespace demo_data

#endif  // ZANVIL_TOOLS_DEMO_DATA_DEMO_SCENE_H_

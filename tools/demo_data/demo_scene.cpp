/*
 * Builds the demo's art in memory from primitive shapes and small per-texel formulas. Models start
 * from one common setup and gain prisms, boxes, spheres and cylinders. Textures are filled texel
 * by texel into byte levels, wrapped as an engine image block and written out as a one-entry image
 * file. Thumbnails take another path: raw RGB pixels, either from a formula or from a small
 * software rasteriser that draws a model's triangle strip, are compressed to JPEG in memory.
 * Nothing is shared between calls but constants, so the builders can run in any order.
 */
#include "tools/demo_data/demo_scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <jpeglib.h>

#include "tools/demo_data/demo_levels.h"
#include "tools/engine_image/image_writer.h"

namespace demo_data {

namespace {

using fpm8::LitModel;
using Outline = std::vector<std::array<float, 2>>;

constexpr std::uint8_t kBaseShaderType = 7;

// Colours are packed as alpha, red, green, blue from the top byte down, the order
// ModelThumbnailJpeg unpacks: kOrange, 0xFFE08020, is red 0xE0, green 0x80, blue 0x20.
constexpr std::uint32_t kGrey = 0xFF707070u;
constexpr std::uint32_t kBrown = 0xFF805030u;
constexpr std::uint32_t kOrange = 0xFFE08020u;
constexpr std::uint32_t kRed = 0xFFE02020u;
constexpr std::uint32_t kBlue = 0xFF2040E0u;
constexpr std::uint32_t kGreen = 0xFF20A040u;
constexpr std::uint32_t kDark = 0xFF303030u;
constexpr std::uint32_t kSpoke = 0xFFA0A0A0u;
constexpr std::uint32_t kYellow = 0xFFF0E020u;
constexpr std::uint32_t kWhite = 0xFFF8F8F8u;
constexpr std::uint32_t kMaroon = 0xFF802040u;
constexpr std::uint32_t kSilver = 0xFFB0B0B0u;
constexpr std::uint32_t kMagenta = 0xFFE020C0u;
constexpr std::uint32_t kPurple = 0xFF8030E0u;
constexpr std::uint32_t kOlive = 0xFF808020u;
constexpr std::uint32_t kLime = 0xFF80E020u;
constexpr std::uint32_t kPink = 0xFFF090B0u;
constexpr std::uint32_t kCyan = 0xFF20C8E0u;
constexpr std::uint32_t kRust = 0xFFA06020u;
constexpr std::uint32_t kMint = 0xFF40E0A0u;
constexpr std::uint32_t kLavender = 0xFFC060F0u;
constexpr std::uint32_t kNavy = 0xFF203080u;
constexpr std::uint32_t kPole = 0xFF909090u;
constexpr std::uint32_t kCloth = 0xFFF04080u;
constexpr std::uint32_t kRegionGreen = 0xFF207040u;
constexpr std::uint32_t kRegionRed = 0xFF702020u;
constexpr std::uint32_t kGold = 0xFFFFB000u;

// With x0 < x1 and y0 < y1 the corners run counter-clockwise, y up. The outlines written out by
// hand in DemoModels for the goal pad and the pin turn the same way.
Outline Rect(float x0, float y0, float x1, float y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// Common start of every model here: settings filled in, shapes still empty. The colour is kept on
// the DemoModel and is also passed separately to each shape call, so changing one does not change
// the other. Callers that need another kind or texture, such as Flag and the fan, overwrite the
// field afterwards.
DemoModel Model(const std::string& name, std::uint32_t colour) {
  DemoModel m{name, colour, LitModel()};
  m.model.kind = 2;
  m.model.flags = 1;
  m.model.texture = kModelTexture;
  // "BASE" rather than "VLIT": only a shader type with option letters gets
  // the shadow-receiving variant, and the yard's models take the shadows.
  m.model.shaderType = kBaseShaderType;
  return m;
}

// Physics outlines drawn `depth` deep, centred on z = 0.
DemoModel Slab(const std::string& name, std::uint32_t colour, const std::vector<Outline>& outlines,
               float depth) {
  DemoModel m = Model(name, colour);
  // Several outlines go into one model with the same depth; the goal pad uses this to join its low
  // wedge and the upright post at its right end.
  for (const Outline& outline : outlines) m.model.shapes.Prism(outline, -depth / 2, depth / 2, colour);
  return m;
}

// A region marker: a thin panel 10 across, a little behind the building
// plane so the objects stand in front of it.
DemoModel RegionPanel(const std::string& name, std::uint32_t colour) {
  DemoModel m = Model(name, colour);
  // The front face lies at z = -1, exactly as far back as a slab 2 deep reaches.
  m.model.shapes.Box({-5, -5, -1.05f}, {5, 5, -1.0f}, colour);
  return m;
}

DemoModel Ball(const std::string& name, std::uint32_t colour, float radius) {
  DemoModel m = Model(name, colour);
  m.model.shapes.Sphere({0, 0, 0}, radius, colour);
  return m;
}

// A pair of wheels on an axle across the cart's bed (1 deep), with a spoke
// on each outer face so that turning shows.
DemoModel Wheel() {
  DemoModel m = Model("wheel", kDark);
  fpm8::Shapes& s = m.model.shapes;
  for (float side : {1.0f, -1.0f}) {
    // Each wheel is 0.15 thick about z = 0.575, so it spans 0.5 to 0.65: its inner face touches
    // the side of the 1-deep bed.
    s.Cylinder({0, 0, side * 0.575f}, 0.45f, 2, 0.15f, kDark);
    // The spoke covers z from 0.65 to 0.68 on one side and -0.68 to -0.65 on the other. The two
    // cases keep the low corner below the high one, which multiplying by side would swap. It runs
    // from the hub in one direction only, so a half turn can be told from a full one.
    s.Box({-0.05f, 0, side > 0 ? 0.65f : -0.68f}, {0.05f, 0.4f, side > 0 ? 0.68f : -0.65f}, kSpoke);
  }
  // The axle is 1 long and ends at z = -0.5 and 0.5, where the wheels begin.
  s.Cylinder({0, 0, 0}, 0.08f, 2, 1.0f, kDark);
  return m;
}

// A pole 3 high with a cloth 1.6 wide and 1 high at its top. The cloth's
// columns, 0.4 apart, follow the bones in turn (the last column the last
// bone), so that bending the chain waves it; the pole follows the first.
DemoModel Flag(const std::vector<std::string>& bones) {
  DemoModel m = Model("flag", kCloth);
  LitModel& f = m.model;
  f.kind = 4;
  f.boneNames = bones;
  // Without bones the flag comes back with no shapes; the front() calls and the bone indices below
  // need at least one name.
  if (bones.empty()) return m;
  const int last = static_cast<int>(bones.size()) - 1;
  // One rest position per bone, in the same order as boneNames: x is 0, 0.4, 0.8 and so on,
  // matching the cloth's columns, at y = 2.5, the cloth's middle height.
  for (int b = 0; b <= last; ++b) f.restPositions.push_back({0.4f * static_cast<float>(b), 2.5f, 0});
  f.locatorBone = bones.front();
  f.lightingBone = bones.front();
  f.shapes.Cylinder({0, 1.5f, 0}, 0.06f, 1, 3.0f, kPole, 12, 0);
  for (int i = 0; i < 4; ++i) {
    const float x0 = 0.4f * static_cast<float>(i), x1 = x0 + 0.4f;
    // Clamping keeps the index inside the bone list. With three bones the five columns take bones
    // 0, 1, 2, 2, 2; with more than five, the bones after the fifth move no part of the cloth.
    const auto b0 = static_cast<std::uint8_t>(std::min(i, last));
    const auto b1 = static_cast<std::uint8_t>(std::min(i + 1, last));
    // Each panel is drawn twice, 0.02 apart and facing opposite ways, so the cloth has a face
    // towards both sides.
    for (float side : {0.01f, -0.01f}) {
      f.shapes.Face({{x0, 2, side, b0}, {x1, 2, side, b1}, {x1, 3, side, b1}, {x0, 3, side, b0}},
                    {0, 0, side}, kCloth);
    }
  }
  return m;
}

// An 8-bit-per-channel texel as the engine image stores A8R8G8B8.
void PutTexel(std::vector<std::uint8_t>& level, std::size_t at, std::uint8_t r, std::uint8_t g,
              std::uint8_t b) {
  // The bytes go blue, green, red, alpha. `at` is a byte offset, four times the texel's index, and
  // is not checked against the level's size.
  level[at] = b;
  level[at + 1] = g;
  level[at + 2] = r;
  // Alpha is set to opaque here, so a caller that wants transparency has to write byte at + 3
  // after this call, not before it.
  level[at + 3] = 0xFF;
}

// All the image builders end here, directly or through Picture, so each result is a file with a
// single entry, numbered 0, holding one block. Only NeutralClut lays out its own bytes.
std::vector<std::uint8_t> OneImage(const engine_image::Block& block) {
  engine_image::File file;
  file.entries.push_back(engine_image::Entry{0, {block}});
  return engine_image::Write(file);
}

}  // namespace

// Shapes are given in each model's own coordinates. Some are centred on the origin, like the
// crate; others stand on it with their base at y = 0, like the gate. The portal exit is the
// entry's outline moved 8 right and 5 up, so its offset is part of the shape. The bone names are
// used by the flag alone.
std::vector<DemoModel> DemoModels(const std::vector<std::string>& flagBoneNames) {
  return {
      Slab("floor", kGrey, {Rect(-20, -0.5f, 20, 0.5f)}, 6),
      Slab("ramp", kBrown, {RampOutlinePoints()}, 3),
      Slab("crate", kOrange, {Rect(-0.5f, -0.5f, 0.5f, 0.5f)}, 1),
      Slab("plank", kBrown, {Rect(-1.5f, -0.1f, 1.5f, 0.1f)}, 0.6f),
      Slab("springboard", kGreen, {Rect(-0.8f, 0, 0.8f, 0.3f)}, 1),
      Ball("ball", kRed, 0.4f),
      Slab("block", kBlue, {Rect(-0.6f, -0.3f, 0.6f, 0.3f)}, 0.6f),
      Slab("cart_body", kGreen, {Rect(-1.5f, -0.2f, 1.5f, 0.2f)}, 1),
      Wheel(),
      Slab("goal_pad", kYellow, {{{-3, 0}, {3, 0}, {3, 0.06f}, {-2.4f, 0.06f}}, Rect(3, 0, 3.4f, 1.5f)}, 2),
      [] {
        DemoModel m = Model("skittle", kWhite);
        m.model.shapes.Cylinder({0, 0, 0}, 0.2f, 1, 1.2f, kWhite);
        return m;
      }(),
      Slab("button", kMaroon, {Rect(-0.5f, 0, 0.5f, 0.2f)}, 1),
      Slab("pin", kSilver, {{{-0.1f, 0}, {0.1f, 0}, {0, 0.8f}}}, 0.2f),
      Ball("balloon", kMagenta, 0.5f),
      Slab("teleporter", kPurple, {Rect(-0.6f, 0, 0.6f, 1.2f)}, 1.2f),
      Slab("eater", kOlive, {Rect(-0.6f, 0, 0.6f, 1.2f)}, 1.2f),
      Ball("food", kLime, 0.25f),
      Slab("gate", kPink, {Rect(-0.1f, 0, 0.1f, 3)}, 2),
      Slab("ugp_goal", kLime, {Rect(-1, -1, 1, 1)}, 2),
      [] {
        DemoModel m = Slab("fan", kCyan, {Rect(-0.3f, -0.3f, 0.3f, 0.3f)}, 0.6f);
        // Replaces the texture that Model chose, so it has to come after Slab; the fan is the one
        // model here that uses the material texture.
        m.model.texture = kMaterialTexture;
        return m;
      }(),
      Slab("launcher", kRust, {Rect(-0.5f, -0.5f, 0.5f, 0.5f)}, 1),
      Slab("bolt", kMint, {Rect(-0.15f, -0.15f, 0.15f, 0.15f)}, 0.3f),
      Slab("portal_entry", kLavender, {Rect(-0.8f, 0, 0.8f, 2)}, 1.6f),
      Slab("portal_exit", kLavender, {Rect(7.2f, 5, 8.8f, 7)}, 1.6f),
      Slab("vortex", kNavy, {Rect(-1.5f, 0, 1.5f, 1.6f)}, 2),
      Slab("gantry", kSilver, {Rect(-2, -0.15f, 2, 0.15f)}, 0.6f),
      // The magnet level's scenery shelf and its prop, the lamp.
      [] {
        DemoModel m = Model("shelf", kOlive);
        // The corners are named constants instead of literals, as for the lamp, railing and
        // awning, so the box follows when those change.
        m.model.shapes.Box(kShelfLow, kShelfHigh, kOlive);
        return m;
      }(),
      [] {
        DemoModel m = Model("lamp", kYellow);
        m.model.shapes.Box(kLampLow, kLampHigh, kYellow);
        return m;
      }(),
      // The railing in front of the railing level's yard.
      [] {
        DemoModel m = Model("railing", kNavy);
        m.model.shapes.Box(kRailingLow, kRailingHigh, kNavy);
        return m;
      }(),
      [] {
        DemoModel m = Model("awning", kRust);
        m.model.shapes.Box(kAwningLow, kAwningHigh, kRust);
        return m;
      }(),
      Ball("lantern_hook", kSilver, 0.15f),
      Ball("star", kGold, 0.35f),
      // The hook at the end of the balloon's string, 1.5 below its origin.
      [] {
        DemoModel m = Model("balloon_hook", kSilver);
        // The lantern lamp's square, y from -1.8 to -1.2, is centred at this same height below its
        // origin.
        m.model.shapes.Sphere({0, -1.5f, 0}, 0.1f, kSilver);
        return m;
      }(),
      Slab("lantern_lamp", kYellow, {Rect(-0.3f, -1.8f, 0.3f, -1.2f)}, 0.6f),
      RegionPanel("placement_region", kRegionGreen),
      RegionPanel("anti_placement_region", kRegionRed),
      Flag(flagBoneNames),
  };
}

std::vector<std::uint8_t> ModelTextureImage() {
  std::vector<std::vector<std::uint8_t>> levels;
  // Four levels take 8 x 8 down to 1 x 1 (8, 4, 2, 1). Filling every byte with 0xFF makes all
  // texels opaque white.
  for (int j = 0; j < 4; ++j) levels.emplace_back(engine_image::LevelBytes(125, 8, 8, j), 0xFF);
  return OneImage(engine_image::Image(125, 8, 8, levels));
}

std::vector<std::uint8_t> MaterialTextureImage() {
  std::vector<std::vector<std::uint8_t>> levels;
  for (int j = 0; j < 7; ++j) {
    // The stripes shrink with the level, so the pattern keeps its proportions: the period is 16,
    // 8, 4, 2 for the first four levels and then stays at 2. Without the floor of 2, 16 >> j would
    // reach 0 at level 5 and the remainder below would divide by zero.
    const int size = 64 >> j, period = std::max(2, 16 >> j);
    std::vector<std::uint8_t> level(engine_image::LevelBytes(125, 64, 64, j));
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        // x + y is constant along a diagonal, which makes the stripes slant. On the first level
        // each band covers 8 steps of x + y.
        const bool band = (x + y) % period < period / 2;
        PutTexel(level, static_cast<std::size_t>(y * size + x) * 4, band ? 0xA0 : 0xF0, band ? 0xE8 : 0xF8,
                 band ? 0xF8 : 0xF8);
      }
    }
    levels.push_back(std::move(level));
  }
  return OneImage(engine_image::Image(125, 64, 64, levels));
}

std::vector<std::uint8_t> SkyImage() {
  const int size = 64;
  std::vector<std::uint8_t> level(engine_image::LevelBytes(125, size, size, 0));
  for (int y = 0; y < size; ++y) {
    // Dividing by size - 1 makes the last row reach t = 1 exactly, so row 0 has the pure top
    // colour and row 63 the pure bottom one.
    const float t = static_cast<float>(y) / (size - 1);
    auto mix = [t](float top, float bottom) { return static_cast<std::uint8_t>(top + (bottom - top) * t); };
    for (int x = 0; x < size; ++x)
      PutTexel(level, static_cast<std::size_t>(y * size + x) * 4, mix(0x90, 0xF0), mix(0xC0, 0xF4),
               mix(0xF0, 0xF8));
  }
  return OneImage(engine_image::Image(125, size, size, {level}));
}

// Works as SkyImage does with other end colours: orange at the top, pale yellow at the bottom.
std::vector<std::uint8_t> DuskSkyImage() {
  const int size = 64;
  std::vector<std::uint8_t> level(engine_image::LevelBytes(125, size, size, 0));
  for (int y = 0; y < size; ++y) {
    const float t = static_cast<float>(y) / (size - 1);
    auto mix = [t](float top, float bottom) { return static_cast<std::uint8_t>(top + (bottom - top) * t); };
    for (int x = 0; x < size; ++x)
      PutTexel(level, static_cast<std::size_t>(y * size + x) * 4, mix(0xE0, 0xF8), mix(0x60, 0xD8),
               mix(0x20, 0x90));
  }
  return OneImage(engine_image::Image(125, size, size, {level}));
}

std::vector<std::uint8_t> SparkImage() {
  const int size = 32;
  std::vector<std::uint8_t> level(engine_image::LevelBytes(125, size, size, 0));
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // Maps texel centres to the range -1 to 1: column 0 gives -0.96875 and column 31 gives
      // 0.96875, so the spark is symmetric about the middle.
      const float dx = (x + 0.5f) / size * 2 - 1, dy = (y + 0.5f) / size * 2 - 1;
      // Corner texels lie about 1.37 from the centre. Their alpha has to be forced to 0, because
      // the squared falloff grows again beyond 1 and would leave faint corners. Halfway out, d =
      // 0.5 gives 2 * 0.25 = 0.5.
      const float d = std::sqrt(dx * dx + dy * dy);
      // A solid core and a soft rim: opaque out to 0.29 of the radius.
      const float a = d >= 1 ? 0.0f : std::min(1.0f, 2 * (1 - d) * (1 - d));
      const std::size_t at = static_cast<std::size_t>(y * size + x) * 4;
      PutTexel(level, at, 0xFF, 0xFF, 0xFF);
      // Replaces the opaque alpha PutTexel has just written; in the other order the spark would be
      // a solid square.
      level[at + 3] = static_cast<std::uint8_t>(a * 255.0f);
    }
  }
  return OneImage(engine_image::Image(125, size, size, {level}));
}

std::vector<std::uint8_t> FogImage() {
  const int w = 32, h = 4;
  std::vector<std::uint8_t> level(engine_image::LevelBytes(125, w, h, 0));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float u = (x + 0.5f) / w;
      // Alpha depends on the column only, so the four rows are alike. The left third is clear;
      // from there it climbs in a straight line, reaching about 0.49, or 124 of 255, in the last
      // column.
      const float a = u < 1.0f / 3 ? 0.0f : (u - 1.0f / 3) * 0.75f;
      const std::size_t at = static_cast<std::size_t>(y * w + x) * 4;
      PutTexel(level, at, 0xFF, 0xFF, 0xFF);
      level[at + 3] = static_cast<std::uint8_t>(a * 255.0f);
    }
  }
  return OneImage(engine_image::Image(125, w, h, {level}));
}

namespace {

// One level of w x h texels from a function giving {r, g, b, a} per texel.
template <class Texel>
std::vector<std::uint8_t> Picture(int w, int h, Texel texel) {
  // Width and height are narrowed to 16 bits for the image calls, so both must fit in that range.
  // One level is made, with no smaller ones.
  std::vector<std::uint8_t> level(
      engine_image::LevelBytes(125, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Called once per texel, row by row, with y = 0 as the first row. The lambdas passed in
      // spell out their return type because a braced list gives the compiler nothing to deduce it
      // from.
      const std::array<std::uint8_t, 4> c = texel(x, y);
      const std::size_t at = static_cast<std::size_t>(y * w + x) * 4;
      PutTexel(level, at, c[0], c[1], c[2]);
      level[at + 3] = c[3];
    }
  }
  return OneImage(
      engine_image::Image(125, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), {level}));
}

}  // namespace

std::vector<std::uint8_t> HighlightBoxImage() {
  // The frame is the band from 4 to 12 texels in from the edge: the nine
  // slices' corners and edges (the outer 16 of 64) carry it, the middle is clear.
  return Picture(64, 64, [](int x, int y) -> std::array<std::uint8_t, 4> {
    // Distance in texels to the nearest border, 0 on the outermost ring. Taking the minimum of all
    // four sides gives the square frame its mitred corners without special cases.
    const int edge = std::min(std::min(x, 63 - x), std::min(y, 63 - y));
    if (edge < 4 || edge >= 12) return {255, 255, 255, 0};
    // Within the band, distances 4, 5, 10 and 11 are dark and 6 to 9 yellow, so the yellow line is
    // outlined on both sides.
    return edge < 6 || edge >= 10 ? std::array<std::uint8_t, 4>{40, 40, 40, 255}
                                  : std::array<std::uint8_t, 4>{255, 240, 120, 255};
  });
}

std::vector<std::uint8_t> HighlightLockedImage() {
  return Picture(32, 32, [](int x, int y) -> std::array<std::uint8_t, 4> {
    const float dx = x - 15.5f, dy = y - 12.0f;
    const float r = std::sqrt(dx * dx + dy * dy);
    // The shackle is the upper part of a ring centred at (15.5, 12). It goes down to row 13, where
    // the body starts, so the two join without a gap.
    const bool shackle = y < 14 && r >= 6.0f && r < 10.0f;
    const bool body = y >= 13 && y < 30 && x >= 4 && x < 28;
    const bool hole = body && x >= 14 && x < 18 && y >= 18 && y < 25;
    // The hole lies inside the body, so it must be tested first or the body's colour would cover
    // it. It is dark and opaque, not see-through.
    if (hole) return {40, 20, 0, 255};
    if (body || shackle) return {240, 170, 30, 255};
    return {0, 0, 0, 0};
  });
}

std::vector<std::uint8_t> CoverflowCallIconImage() {
  return Picture(128, 32, [](int x, int y) -> std::array<std::uint8_t, 4> {
    // A rounded bar, and a chevron pointing up in its middle.
    const int inX = std::min(x, 127 - x), inY = std::min(y, 31 - y);
    // Cuts the corners to a radius of 6, measured from the nearest borders: texel (1, 1) gives 25
    // + 25 = 50 > 36 and is cleared, while (2, 2) gives 16 + 16 = 32 and stays.
    const bool corner = inX < 6 && inY < 6 && (6 - inX) * (6 - inX) + (6 - inY) * (6 - inY) > 36;
    if (corner) return {0, 0, 0, 0};
    const int cx = std::abs(x - 64);
    // The stroke is 6 rows thick and drops one row for every two columns from the centre: rows 8
    // to 13 at the tip, rows 16 to 21 at cx = 17.
    const bool chevron = cx < 18 && y - 8 >= cx / 2 && y - 8 < cx / 2 + 6;
    if (chevron) return {255, 255, 255, 255};
    return {60, 140, 230, 200};
  });
}

std::vector<std::uint8_t> HookPointIconImage() {
  return Picture(32, 32, [](int x, int y) -> std::array<std::uint8_t, 4> {
    const float dx = x - 15.5f, dy = y - 15.5f;
    const float r = std::sqrt(dx * dx + dy * dy);
    // A ring from radius 11 to 15 with a dot of radius 4 in its middle; the space between them is
    // clear.
    if ((r >= 11.0f && r < 15.0f) || r < 4.0f) return {255, 255, 255, 255};
    return {0, 0, 0, 0};
  });
}

std::vector<std::uint8_t> PaintBrushDiscImage() {
  return Picture(32, 32, [](int x, int y) -> std::array<std::uint8_t, 4> {
    const float r = std::hypot(x - 15.5f, y - 15.5f);
    // Solid out to radius 12, then alpha falls to 0 at 15: at 13.5 it is half, or 127. Only alpha
    // varies; the colour stays white.
    const std::uint8_t a = r >= 15 ? 0 : r >= 12 ? static_cast<std::uint8_t>((15 - r) / 3 * 255) : 255;
    return {255, 255, 255, a};
  });
}

// Gives the plain disc first and then four frames of it with a grey ring growing outwards.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> SheetImages() {
  auto sheet = [](int ring) {
    return Picture(64, 64, [ring](int x, int y) -> std::array<std::uint8_t, 4> {
      const float r = std::hypot(x - 31.5f, y - 31.5f);
      const std::uint8_t a = r >= 30 ? 0 : r >= 27 ? static_cast<std::uint8_t>((30 - r) / 3 * 255) : 255;
      // The ring is 5 wide, and a ring of 0 means none. The largest, at 24, ends at 26.5, just
      // inside the radius of 27 where the disc begins to fade.
      const bool onRing = ring > 0 && std::fabs(r - static_cast<float>(ring)) < 2.5f;
      const std::uint8_t v = onRing ? 96 : 255;
      return {v, v, v, a};
    });
  };
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out = {{"paint_sheet", sheet(0)}};
  // The rings have radii 6, 12, 18 and 24 for the names paint_sheet_ripple0 to
  // paint_sheet_ripple3.
  for (int frame = 0; frame < 4; ++frame)
    out.emplace_back("paint_sheet_ripple" + std::to_string(frame), sheet(6 + 6 * frame));
  return out;
}

std::vector<RgbPicture> UnlockThumbnails() {
  constexpr int kW = 64, kH = 48;
  // Fills the pixels in the layout Jpeg reads: rows from the top, three bytes a pixel, no padding.
  // The colour parameter is `auto` because each lambda has its own type.
  auto make = [](const char* name, auto colour) {
    RgbPicture p{name, kW, kH, {}};
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const std::array<std::uint8_t, 3> c = colour(x, y);
        p.rgb.insert(p.rgb.end(), c.begin(), c.end());
      }
    }
    return p;
  };
  return {make("YardSheet",
               [](int x, int y) -> std::array<std::uint8_t, 3> {
                 const float r = std::hypot(x - 31.5f, y - 23.5f);
                 if (r >= 18) return {40, 150, 60};
                 return std::fabs(r - 10) < 2 ? std::array<std::uint8_t, 3>{120, 120, 120}
                                              : std::array<std::uint8_t, 3>{230, 230, 230};
               }),
          make("reskin_stripes", [](int x, int) -> std::array<std::uint8_t, 3> {
            // Four columns of 16 pixels, in the same two colours and the same order as the four
            // columns of ReskinStripesImage; a change to one calls for the same change in the
            // other.
            return (x / 16) % 2 == 0 ? std::array<std::uint8_t, 3>{30, 60, 230}
                                     : std::array<std::uint8_t, 3>{240, 220, 30};
          }),
          make("walker", [](int x, int y) -> std::array<std::uint8_t, 3> {
            if (x >= 18 && x < 22 && y >= 6) return {90, 60, 30};
            if (x >= 22 && x < 50 && y >= 6 && y < 26) return {230, 90, 30};
            return {150, 90, 200};
          })};
}

std::vector<std::uint8_t> ReskinCheckerImage() {
  return Picture(32, 32, [](int x, int y) -> std::array<std::uint8_t, 4> {
    // Squares of 8 texels, four to a side, starting with red at the top left.
    return ((x / 8) + (y / 8)) % 2 == 0 ? std::array<std::uint8_t, 4>{230, 30, 30, 255}
                                        : std::array<std::uint8_t, 4>{250, 250, 250, 255};
  });
}

std::vector<std::uint8_t> ReskinStripesImage() {
  return Picture(32, 32, [](int x, int) -> std::array<std::uint8_t, 4> {
    return (x / 8) % 2 == 0 ? std::array<std::uint8_t, 4>{30, 60, 230, 255}
                            : std::array<std::uint8_t, 4>{240, 220, 30, 255};
  });
}

std::vector<std::uint8_t> PlainWhiteImage() {
  return Picture(8, 8, [](int, int) -> std::array<std::uint8_t, 4> { return {255, 255, 255, 255}; });
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> HubIconImages() {
  const auto disc = Picture(64, 64, [](int x, int y) -> std::array<std::uint8_t, 4> {
    const float r = std::hypot(x - 31.5f, y - 31.5f);
    if (r >= 30) return {0, 0, 0, 0};
    return r >= 26 ? std::array<std::uint8_t, 4>{250, 250, 250, 255}
                   : std::array<std::uint8_t, 4>{50, 110, 220, 230};
  });
  const auto one = Picture(32, 32, [](int x, int y) -> std::array<std::uint8_t, 4> {
    const bool stem = x >= 14 && x < 19 && y >= 5 && y < 27;
    // The slanted stroke at the top of the digit: it starts at column 9 in row 5 and narrows to
    // columns 12 and 13 in row 9.
    const bool flag = y >= 5 && y < 10 && x >= 9 && x < 14 && x - 9 >= y - 5 - 1;
    const bool foot = y >= 23 && y < 27 && x >= 10 && x < 23;
    return stem || flag || foot ? std::array<std::uint8_t, 4>{255, 255, 255, 255}
                                : std::array<std::uint8_t, 4>{0, 0, 0, 0};
  });
  const auto cog = [](std::array<std::uint8_t, 4> colour) {
    return Picture(64, 64, [colour](int x, int y) -> std::array<std::uint8_t, 4> {
      const float dx = x - 31.5f, dy = y - 31.5f;
      const float r = std::hypot(dx, dy);
      // The cosine goes through eight periods in a full turn and is positive for half of each,
      // which gives eight teeth and eight gaps of equal angle, at radius 30 and 25. The centre
      // falls between texels, so atan2 is not asked for the angle of (0, 0).
      const float teeth = std::cos(8 * std::atan2(dy, dx)) > 0 ? 30.0f : 25.0f;
      if (r >= teeth || r < 8) return {0, 0, 0, 0};
      return colour;
    });
  };
  // The hub's numbers over a cog: the puzzle's badge ("cog_01" ...) and the
  // earned and total sparks ("cog_0", "cog_slash"), white on clear, drawn
  // from a 3 x 5 font four pixels a dot.
  const auto glyphs = [](const std::string& text) {
    // Each string holds five rows of three dots, top row first. Entries 0 to 9 are the digits and
    // entry 10 is the slash. The text may hold only those characters, as any other would index
    // outside the table.
    static const char* const kFont[11] = {"111101101101111", "010110010010111", "111001111100111",
                                          "111001111001111", "101101111001001", "111100111001111",
                                          "111100111101111", "111001001001001", "111101111101111",
                                          "111101111001111", "001001010100100"};
    // Each character takes 12 texels and a gap of 4, and the last gap is dropped: "0" is 12 wide
    // and "10" is 28. Three characters would need 44 and be cut off at both sides of the 32-wide
    // image.
    const int width = static_cast<int>(text.size()) * 16 - 4;
    return Picture(32, 32, [text, width](int x, int y) -> std::array<std::uint8_t, 4> {
      const int left = (32 - width) / 2, top = 6;
      const int gx = x - left, gy = y - top;
      // Leaves everything outside the text clear, including the gap after each character. The test
      // also keeps gx and gy in range for the indexing below.
      if (gx < 0 || gy < 0 || gy >= 20 || gx >= width || gx % 16 >= 12) return {0, 0, 0, 0};
      const char c = text[static_cast<size_t>(gx / 16)];
      const char* rows = kFont[c == '/' ? 10 : c - '0'];
      // For "10" at x = 22, y = 10: gx = 20 picks the second character, '0'; its column is 4 / 4 =
      // 1 and its row 4 / 4 = 1, so dot 4 is read. That dot is 0, the clear inside of the zero.
      return rows[(gy / 4) * 3 + (gx % 16) / 4] == '1' ? std::array<std::uint8_t, 4>{255, 255, 255, 255}
                                                       : std::array<std::uint8_t, 4>{0, 0, 0, 0};
    });
  };
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> icons = {
      {"levelbase_empty", disc},
      {"L_01", one},
      {"level_lock", HighlightLockedImage()},
      {"cog_body_empty", cog({150, 150, 160, 255})},
      {"cog_body_complete", cog({250, 200, 40, 255})},
      {"cog_0", glyphs("0")},
      {"cog_slash", glyphs("/")}};
  for (int n = 1; n <= 10; ++n) {
    char name[16];
    // The name is padded to two digits but the picture is not: "cog_01" shows "1". The padding
    // also keeps these names apart from "cog_0", added above.
    std::snprintf(name, sizeof name, "cog_%02d", n);
    icons.emplace_back(name, glyphs(std::to_string(n)));
  }
  return icons;
}

std::vector<std::uint8_t> NeutralClut() {
  const std::uint16_t n = 16, bits = 32;
  // A 16-byte header and 16 * 16 * 16 entries of 4 bytes, 16400 bytes in all. Header bytes not
  // written below stay 0.
  std::vector<std::uint8_t> table(16 + std::size_t{n} * n * n * 4, 0);
  // memcpy stores the 16-bit fields in the byte order of the machine running this.
  std::memcpy(&table[4], &n, 2);  // depth
  std::memcpy(&table[6], &n, 2);  // width
  std::memcpy(&table[8], &n, 2);  // height
  std::memcpy(&table[10], &bits, 2);
  std::size_t at = 16;
  // Red along the width, green down the height, blue through the slices.
  for (std::uint32_t b = 0; b < n; ++b) {
    for (std::uint32_t g = 0; g < n; ++g) {
      for (std::uint32_t r = 0; r < n; ++r, at += 4) {
        // Multiplying by 17 spreads the indices 0 to 15 over 0 to 255 exactly, as 15 * 17 = 255.
        // Each entry thus holds the colour of its own position, which is what makes the table
        // neutral.
        PutTexel(table, at, static_cast<std::uint8_t>(r * 17), static_cast<std::uint8_t>(g * 17),
                 static_cast<std::uint8_t>(b * 17));
      }
    }
  }
  return table;
}

// Draws the model from the front, without perspective, using a depth buffer, then hands the pixels
// to Jpeg.
std::vector<std::uint8_t> ModelThumbnailJpeg(const fpm8::LitModel& model, int width, int height) {
  const std::vector<fpm8::Vertex>& v = model.shapes.Vertices();
  const std::vector<std::uint32_t>& strip = model.shapes.Strip();
  // An empty result means there was nothing to draw. Sizes under 8 are refused because the two
  // 4-pixel margins would leave a negative space.
  if (v.empty() || strip.size() < 3 || width < 8 || height < 8) return {};
  float x0 = v[0].position[0], x1 = x0, y0 = v[0].position[1], y1 = y0;
  for (const fpm8::Vertex& p : v) {
    x0 = std::min(x0, p.position[0]), x1 = std::max(x1, p.position[0]);
    y0 = std::min(y0, p.position[1]), y1 = std::max(y1, p.position[1]);
  }
  const float margin = 4;
  // The smaller of the two scales fits the whole model without distorting it; the floor of 1e-3
  // avoids a division by zero for a flat model. A 1 x 1 crate in 64 x 48 gives min(56, 40) = 40,
  // and the offsets 12 and 4 centre it.
  const float scale = std::min((width - 2 * margin) / std::max(x1 - x0, 1e-3f),
                               (height - 2 * margin) / std::max(y1 - y0, 1e-3f));
  const float ox = (width - (x1 - x0) * scale) / 2, oy = (height - (y1 - y0) * scale) / 2;
  std::vector<std::uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 0xE8, rgb[i + 1] = 0xEE, rgb[i + 2] = 0xF4;
  // Starts far behind any model, so the first triangle to cover a pixel is drawn.
  std::vector<float> depth(static_cast<size_t>(width) * height, -1e30f);
  const float light[3] = {-0.32f, 0.48f, 0.82f};
  // Every three consecutive strip entries form a triangle, so neighbouring triangles share two
  // corners and their winding alternates.
  for (size_t t = 0; t + 2 < strip.size(); ++t) {
    const fpm8::Vertex* c[3] = {&v[strip[t]], &v[strip[t + 1]], &v[strip[t + 2]]};
    float px[3], py[3];
    for (int k = 0; k < 3; ++k) {
      px[k] = ox + (c[k]->position[0] - x0) * scale;
      py[k] = height - (oy + (c[k]->position[1] - y0) * scale);  // rows run down
    }
    // Twice the signed area. Its sign follows the winding and is kept on purpose: dividing by it
    // below makes the weights positive inside a triangle of either winding, so no triangle is
    // dropped for facing away.
    const float area = (px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]);
    if (std::fabs(area) < 1e-6f) continue;  // a strip's joins and faces seen edge on
    // The first corner's normal and colour serve the whole triangle, which gives flat shading.
    const float* n = c[0]->normal.data();
    // The light direction is close to unit length, so with unit normals the factor runs from 0.6
    // for faces turned away to about 1 for those facing the light.
    const float lit = 0.6f + 0.4f * std::max(0.0f, n[0] * light[0] + n[1] * light[1] + n[2] * light[2]);
    const std::uint32_t colour = c[0]->colour;
    const std::uint8_t rgbOf[3] = {static_cast<std::uint8_t>(((colour >> 16) & 0xFF) * lit),
                                   static_cast<std::uint8_t>(((colour >> 8) & 0xFF) * lit),
                                   static_cast<std::uint8_t>((colour & 0xFF) * lit)};
    // The triangle's bounding box is clamped to the picture, which keeps the buffer indices below
    // in range.
    const int bx0 = std::max(0, static_cast<int>(std::floor(std::min({px[0], px[1], px[2]}))));
    const int bx1 = std::min(width - 1, static_cast<int>(std::ceil(std::max({px[0], px[1], px[2]}))));
    const int by0 = std::max(0, static_cast<int>(std::floor(std::min({py[0], py[1], py[2]}))));
    const int by1 = std::min(height - 1, static_cast<int>(std::ceil(std::max({py[0], py[1], py[2]}))));
    for (int y = by0; y <= by1; ++y) {
      for (int x = bx0; x <= bx1; ++x) {
        const float sx = x + 0.5f, sy = y + 0.5f;
        // The weights are each corner's share at the pixel's centre and add up to 1; a negative
        // one means the centre lies outside the triangle.
        const float w0 = ((px[1] - sx) * (py[2] - sy) - (px[2] - sx) * (py[1] - sy)) / area;
        const float w1 = ((px[2] - sx) * (py[0] - sy) - (px[0] - sx) * (py[2] - sy)) / area;
        const float w2 = 1 - w0 - w1;
        if (w0 < 0 || w1 < 0 || w2 < 0) continue;
        // Plain linear blending of z is exact here because the projection has no perspective.
        const float z = w0 * c[0]->position[2] + w1 * c[1]->position[2] + w2 * c[2]->position[2];
        float& nearest = depth[static_cast<size_t>(y) * width + x];
        if (z < nearest) continue;  // the camera looks down -z: the largest z is in front
        nearest = z;
        std::uint8_t* out = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        out[0] = rgbOf[0], out[1] = rgbOf[1], out[2] = rgbOf[2];
      }
    }
  }
  RgbPicture picture;
  picture.width = width;
  picture.height = height;
  picture.rgb = std::move(rgb);
  return Jpeg(picture);
}

// Expects rgb to hold width * height * 3 bytes; the length is not checked.
std::vector<std::uint8_t> Jpeg(const RgbPicture& picture) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // The error handler must be in place before the compressor is created, since creation can
  // already report errors. The standard handler ends the process on a fatal error, so no failure
  // comes back to the caller.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  // Starting from null and 0 makes jpeg_mem_dest allocate the output buffer itself and enlarge it
  // as needed; freeing it is left to this function.
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &bytes, &size);
  info.image_width = static_cast<JDIMENSION>(picture.width);
  info.image_height = static_cast<JDIMENSION>(picture.height);
  // The colour space must be set before jpeg_set_defaults, which chooses the file's settings from
  // it; the quality comes after, or the defaults would overwrite it.
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  // jpeg_write_scanlines advances next_scanline, so the loop needs no counter of its own.
  while (info.next_scanline < info.image_height) {
    // The library's row type is not const although the compressor only reads the row, hence the
    // cast.
    JSAMPROW row = const_cast<JSAMPROW>(picture.rgb.data() + static_cast<size_t>(info.next_scanline) * 3 *
                                                                 static_cast<size_t>(picture.width));
    jpeg_write_scanlines(&info, &row, 1);
  }
  // Finishing flushes the remaining data and sets the final bytes and size, so the copy below must
  // come after it.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // Destroying the compressor does not release the output buffer, so it can still be copied here.
  // It came from malloc and is therefore given back with free.
  std::vector<std::uint8_t> out(bytes, bytes + size);
  std::free(bytes);
  return out;
}

}  // namespace demo_data

// Writes effect definition blocks ("OEF") in their stored form: records laid
// out after the header in a fixed order, every reference an offset from the
// record that holds it. Fields are set by their effect-file keyword through
// the keyword tables, so the layout has one source. Also the fixture set:
// one small effect per feature (sprite, tilt, ribbon, mesh, cell, children,
// clone, burst, forces) and the demo fountain.
#ifndef ZANVIL_TOOLS_OEF_WRITER_OEF_WRITER_H_
#define ZANVIL_TOOLS_OEF_WRITER_OEF_WRITER_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "effects/orvi/orvi_keywords.h"
#include "effects/orvi/orvi_postpro.h"
#include "effects/orvi/orvi_waveform.h"
#include "effects/particles/oef_records.h"

namespace oef_writer {

struct Behaviour {
  OrviParticleBehaviour record{};
  std::array<std::optional<OrviWaveform>, 5> waves;  // X, Y, Z, alpha, RGB
};

struct Material {
  OrviMaterial record{};
  std::string texture, mesh, layerGroup, extraName;
  std::array<std::string, 5> meshes;
};

struct Descriptor {
  OrviParticleDescriptor record{};
  std::string name;
  std::vector<Behaviour> behaviours;
  bool scratch = true;
  std::optional<Material> material;
  std::vector<Descriptor> children;
};

// A post-processing channel: its plug-in by name, its key records (first
// word left to the writer) and an optional base record, each a record of
// the plug-in (PostProRecord gives one with its defaults).
struct PostProChannel {
  OrviPostProChannel record{};
  std::string plugin, texture, layerGroup;
  std::vector<std::vector<uint8_t>> keys;
  std::optional<std::vector<uint8_t>> base;
};

struct LightItem {
  OrviLightItem record{};
  std::vector<OrviLightKey> keys;
};

struct GeomItem {
  OrviGeomItem record{};
  std::string shape;                         // "Cube", "Cylinder", "Quad", "Sphere"
  std::vector<std::vector<uint8_t>> blocks;  // shape blocks, next references filled in
  std::optional<Material> material;
};

struct Effect {
  std::vector<Descriptor> descriptors;
  std::vector<std::array<float, 3>> forces;  // a forces part when not empty
  std::vector<PostProChannel> postPro;       // a post-processing part when not empty
  std::vector<LightItem> lights;             // a light part when not empty
  std::vector<GeomItem> geometry;            // a geometry part when not empty
};

// A parameter record of the plug-in with its default values.
std::vector<uint8_t> PostProRecord(OrviPostProKind kind);
// A channel of the plug-in with one key record of its defaults, running
// until stopped.
PostProChannel DefaultPostProChannel(OrviPostProKind kind);

// Sets the field named keyword of a record described by table; numbers go
// to integer, float, flag (non-zero sets the bit) and colour fields. False
// for an unknown keyword or a field of another type.
bool Set(void* record, const OefKeyword* table, const char* keyword, double value);
bool SetVector(void* record, const OefKeyword* table, const char* keyword, float x, float y, float z);

// A behaviour, material and descriptor with workable defaults: a one-second
// life, ten particles a second, size 1, white, a SRCALPHA material.
Behaviour DefaultBehaviour();
Material DefaultMaterial(const std::string& texture);
Descriptor DefaultDescriptor(const std::string& name);

// A light item of the type (1 ambient, 2 directional, 3 point) with one
// key: white, held on while its effect runs.
LightItem DefaultLightItem(uint32_t type);
// A geometry item of the shape with one block of the shape's defaults, a
// material and a pivot in its middle, shown while its effect runs.
GeomItem DefaultGeomItem(const std::string& shape);

std::vector<uint8_t> Write(const Effect& effect);

// The fixture set as (file name, block).
std::vector<std::pair<std::string, std::vector<uint8_t>>> Fixtures();
// A fountain of sparks that runs until stopped, seen through a lens that
// swells the picture around the middle.
Effect DemoFountain();
// The demo fan's draught: small pale puffs streaming along +x that spread
// and fade, running until stopped.
Effect DemoFanDraught();
// The welcome's fireworks: two sprays of bright sparks, gold and magenta,
// bursting up and out from the effect's place and falling back as they fade,
// running until stopped.
Effect DemoFireworks();
// The spark cog: a small gold twinkle that runs until stopped.
Effect DemoSparkCog();
// The timed contact's glow: green sparks rising along a pad while the
// contact is held.
Effect DemoTimedGlow();
// The teleporter's beam: a cyan cloud that carries an object from the
// entry to the exit.
Effect DemoTeleportBeam();
// A bolt's green glow, trailing it as it flies.
Effect DemoBoltGlow();
// The cog sparkles over the puzzle results: a cloud of tiny gold twinkles,
// made to be seen a few units in front of the camera, running until stopped.
Effect DemoCogSparkles();
// The daisies' spray: a short puff of pale cyan drops where a stamp lands.
Effect DemoDaisySpray();
// The fountain with a pulsing blue point light and a turning cube at its foot.
Effect DemoGlowingFountain();
// The demo level's effect: the glowing fountain with a ribbon winding up
// around it.
Effect DemoEffect();

}  // namespace oef_writer

#endif  // ZANVIL_TOOLS_OEF_WRITER_OEF_WRITER_H_

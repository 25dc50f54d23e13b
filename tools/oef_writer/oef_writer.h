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

struct Effect {
  std::vector<Descriptor> descriptors;
  std::vector<std::array<float, 3>> forces;  // a forces part when not empty
};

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

std::vector<uint8_t> Write(const Effect& effect);

// The fixture set as (file name, block).
std::vector<std::pair<std::string, std::vector<uint8_t>>> Fixtures();
// A fountain of sparks that runs until stopped.
Effect DemoFountain();
// The demo level's effect: the fountain with a ribbon winding up around it.
Effect DemoEffect();

}  // namespace oef_writer

#endif  // ZANVIL_TOOLS_OEF_WRITER_OEF_WRITER_H_

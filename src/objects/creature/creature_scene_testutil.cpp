/*
 * Builds a small world in which creature tests can run: sloped ground meshes, plug-ins, animation
 * links and a physics scene. The constructor registers all of these with process-wide managers and
 * the destructor takes them out again, so two scenes must not overlap in time. Check ok() first,
 * place objects with Create, then step time with At.
 */
#include "objects/creature/creature_scene_testutil.h"

#include "framework/memory/zanvil_memory_map.h"
#include "objects/collision/collision_mesh.h"
#include "objects/render_plugin/render_plugin.h"
#include "render/iface/render_iface.h"
#include "tools/colmesh/colmesh.h"

namespace gob {
namespace {

// Both windings, so that rays from either side hit.
colmesh::Shape Plane(float slope, float z0) {
  // The strip is 60 wide in x and 40 long in z. With slope 0.5 and z0 = 10, y is 0 at z = 10 and
  // 20 at z = 50.
  const float x0 = -30.0f, x1 = 30.0f, z1 = z0 + 40.0f;
  auto y = [&](float z) { return slope * (z - z0); };
  std::array<float, 3> a{x0, y(z0), z0}, b{x1, y(z0), z0}, c{x1, y(z1), z1}, d{x0, y(z1), z1};
  colmesh::Shape s = colmesh::Triangle(a, d, c);
  s.Add(colmesh::Triangle(a, c, b));
  s.Add(colmesh::Triangle(a, c, d));
  s.Add(colmesh::Triangle(a, b, c));
  // A floor below gives the mesh some height, which its quantisation needs.
  std::array<float, 3> e{x0, y(z0) - 1.0f, z0}, f{x1, y(z0) - 1.0f, z0}, g{x1, y(z0) - 1.0f, z1};
  s.Add(colmesh::Triangle(e, g, f));
  return s;
}

}  // namespace

// Creates the motion on first lookup, so no name is ever missing. Map nodes don't move, so earlier
// pointers stay valid as names are added.
const AnimMotion* OneSecondMotions::FindAnimation(uint32_t, const char* name) {
  AnimMotion& m = motions[name];
  m.key = HashNameNoCase(name);
  m.bank = 7;
  m.frameCount = 59.94f;
  return &m;
}

CreatureScene::CreatureScene(const std::string& dictionary,
                             const std::map<std::string, std::pair<float, float>>& planes) {
  ZanvilMemoryStartupHook();
  SetAnimationLinks(&links);
  GameObjectManager& m = GameObjectManager::Get();
  m.InstallPlugin(kPluginRender, &PluginRender::Get());
  m.InstallPlugin(kPluginCreature, &PluginCreature::Get());
  physics_ = std::make_unique<PhysicsScene>(dictionary);
  // physics_ is kept on failure so that error() can report the reason.
  if (!physics_->ok()) return;
  for (const auto& [name, plane] : planes)
    Deliver(name, colmesh::WriteBareMesh(Plane(plane.first, plane.second)));
  Deliver("creature_box", colmesh::WriteBareMesh(colmesh::Cube(0.25f)));
}

CreatureScene::~CreatureScene() {
  // The physics scene goes first, while the meshes and plug-ins are still there.
  physics_.reset();
  for (auto& [key, bytes] : meshes_) SAS::ResourceRemoved(&key, bytes.data());
  GameObjectManager& m = GameObjectManager::Get();
  m.InstallPlugin(kPluginRender, nullptr);
  m.InstallPlugin(kPluginCreature, nullptr);
  SetAnimationLinks(nullptr);
  RFW::SetCurrentWriteStamp(0);
}

void CreatureScene::Deliver(const std::string& name, std::vector<uint8_t> bytes) {
  // Growing a deque at its end leaves its elements in place, so the addresses handed out below
  // stay valid.
  meshes_.emplace_back();
  auto& [key, data] = meshes_.back();
  data = std::move(bytes);
  names_.push_back(name);
  SAS::MakeResourceKey(&key, names_.back().c_str(), "GOC3D");
  const uint32_t size = static_cast<uint32_t>(data.size());
  Goc3dTypeHandler().Load(data.data(), size, nullptr);
  SAS::ResourceArrived(&key, data.data(), size);
}

GameObject* CreatureScene::Create(const char* entry, const char* name, float x, float y, float z) {
  GameObject* o = physics_->Create(entry, name, x, y);
  if (o == nullptr) return nullptr;
  // Parts without physics bounds are scaled to nothing: these stand at
  // their natural size.
  o->matrix = cMatrix::kIdentity;
  o->matrix.m[3][0] = x;
  o->matrix.m[3][1] = y;
  o->matrix.m[3][2] = z;
  // Must follow the matrix writes, to work from the final placement.
  o->UpdatePickingCollision();
  return o;
}

void CreatureScene::At(float seconds) {
  // 0.5 s becomes stamp 1500; seconds must not be negative.
  RFW::SetCurrentWriteStamp(static_cast<uint32_t>(seconds * 3000.0f));
  GameObjectManager::Get().Update();
}

}  // namespace gob

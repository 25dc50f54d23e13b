// What the physics plug-in uses of the shader core and the render framework
// until they offer it themselves: textures by name, a layer's slot by name,
// and render objects of a texture on a layer slot with a shader.
//
// The renderer installs the services; without them the plug-in makes no
// render objects (handles stay 0), draws nothing and everything else works.
// Geometry goes out as transient primitives of one frame. The plug-in's
// render objects are those of the strings and axles: "ET_String_01",
// "ET_String_02" and "ET_PrimAxle_01" on "PROPS" with "VLIT", and one flat
// object on "FX2". Main thread only.
#ifndef ZANVIL_OBJECTS_PHYSICS_PLUGIN_PHYSICS_RENDER_H_
#define ZANVIL_OBJECTS_PHYSICS_PLUGIN_PHYSICS_RENDER_H_

#include <cstdint>

// One vertex of a transient primitive: position, colour (alpha in the top
// byte) and texture coordinates in 4096ths.
struct PrimitiveVertex {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  uint32_t colour = 0;
  int32_t u = 0, v = 0;
};

struct TransientPrimitive {
  enum Kind {
    kStrips,     // stripCount strips of stripLength vertices each
    kQuads,      // four vertices a quad
    kTriangles,  // three vertices a triangle
  };
  Kind kind = kTriangles;
  uint16_t renderObject = 0;
  const PrimitiveVertex* vertices = nullptr;
  int32_t count = 0;
  int32_t stripLength = 0;
};

class PhysicsRenderServices {
 public:
  virtual ~PhysicsRenderServices() = default;
  // Found by name, or created with a placeholder while the file loads.
  virtual void* LoadTexture(uint32_t flags, const char* name) = 0;
  virtual void ReleaseTexture(void* texture) = 0;
  // -1 when the layer does not exist.
  virtual int32_t FindLayerSlot(const char* layerName) = 0;
  // 0 when no object can be made.
  virtual uint16_t CreateRenderObject(void* texture, int32_t layerSlot, int32_t kind, const char* shader) = 0;
  virtual void ReleaseRenderObject(uint16_t renderObject) = 0;
  // Draws a primitive in `view` this frame; the vertices are copied.
  virtual void SubmitPrimitive(void* view, const TransientPrimitive& primitive) {
    (void)view;
    (void)primitive;
  }
};

void SetPhysicsRenderServices(PhysicsRenderServices* services);
PhysicsRenderServices* GetPhysicsRenderServices();

// The plug-in's textures and render objects and its string counters.
class PhysicsRenderObjects {
 public:
  enum Slot { kString1 = 0, kString2 = 1, kAxle = 2, kFlat = 3, kSlotCount = 4 };
  static constexpr uint32_t kTextureFlags = 0xC0000;

  // Loads the textures and makes the render objects (again after a Release);
  // clears the counters.
  void Init();
  void Release();

  uint16_t Get(Slot slot) const { return mRenderObjects[slot]; }
  int32_t mStringCount = 0;
  int32_t mPreviousStringCount = 0;

 private:
  void* mTextures[3] = {};
  uint16_t mRenderObjects[kSlotCount] = {};
};

#endif  // ZANVIL_OBJECTS_PHYSICS_PLUGIN_PHYSICS_RENDER_H_

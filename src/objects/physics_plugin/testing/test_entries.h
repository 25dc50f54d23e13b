// Dictionary entries that many physics scenes stand on, as description text
// to put in front of a scene's own entries.
#ifndef ZANVIL_OBJECTS_PHYSICS_PLUGIN_TESTING_TEST_ENTRIES_H_
#define ZANVIL_OBJECTS_PHYSICS_PLUGIN_TESTING_TEST_ENTRIES_H_

namespace gob {

// "Ground": a static 80 x 1 slab, a world object; placed at y -0.5 its top is
// at y 0.
inline constexpr char kGroundEntry[] = R"(
  object Ground GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "ground" Physics { Shape 1 Mass 0
      Polygons [ { Vertices [ { X -40 Y -0.5 } { X 40 Y -0.5 } { X 40 Y 0.5 } { X -40 Y 0.5 } ] } ] } } ]
    WorldObject 1
  }
)";

// "Crate": a 1 x 1 box of mass 1 and friction 0.5.
inline constexpr char kCrateEntry[] = R"(
  object Crate GameObjectDictionaryEntry {
    ObjectDescriptors [ { Name "crate" Physics { Shape 1 Mass 1 Friction 0.5
      Polygons [ { Vertices [ { X -0.5 Y -0.5 } { X 0.5 Y -0.5 } { X 0.5 Y 0.5 } { X -0.5 Y 0.5 } ] } ] } } ]
  }
)";

}  // namespace gob

#endif  // ZANVIL_OBJECTS_PHYSICS_PLUGIN_TESTING_TEST_ENTRIES_H_

// Writes collision meshes and 2D outlines from simple shapes.
//
// Shapes are triangle lists in float coordinates (counter-clockwise seen
// from the front); the writer quantises them into a "COL9" file or a bare
// mesh record ("GOC3D"), with or without stored normals and a box tree
// (binary, split at the median of the longest axis, children written after
// their parent). Outlines ("GOC") are up to 16 lists of (x, y) points.
// Tests, fuzz seeds and benchmarks build their meshes here.
#ifndef ZANVIL_TOOLS_COLMESH_COLMESH_H_
#define ZANVIL_TOOLS_COLMESH_COLMESH_H_

#include <array>
#include <cstdint>
#include <vector>

namespace colmesh {

struct Shape {
  std::vector<std::array<float, 3>> vertices;
  std::vector<std::array<uint16_t, 3>> triangles;
  std::vector<uint16_t> materials;  // one per triangle; 0 when missing
  void Add(const Shape& other);
};

// An axis-aligned cube of half size `h` around the origin, faces outwards.
Shape Cube(float h);
// A wedge rising along x from 0 to `height` over [0, length], `width` deep
// in z: a slope, a back wall, a floor and two sides.
Shape Ramp(float length, float height, float width);
// One triangle.
Shape Triangle(std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c, uint16_t material = 0);
// An up-facing grid of cols x rows quads (2 triangles each) over
// [0, cols * cell] x [0, rows * cell] in x and z, with a gentle height wave.
Shape Grid(int cols, int rows, float cell);

struct Options {
  bool tree = true;
  bool normals = true;
  int leafTriangles = 4;
};

std::vector<uint8_t> WriteCol9(const Shape& shape, const Options& options = {});
std::vector<uint8_t> WriteBareMesh(const Shape& shape, const Options& options = {});

using Outline = std::vector<std::array<float, 2>>;
std::vector<uint8_t> WriteOutlines(const std::vector<Outline>& outlines);

}  // namespace colmesh

#endif  // ZANVIL_TOOLS_COLMESH_COLMESH_H_

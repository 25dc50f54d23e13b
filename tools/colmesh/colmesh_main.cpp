// colmesh: writes a collision mesh or outline file from a simple shape.
//
//   colmesh cube|ramp|grid|outline [--bare] [--no-tree] [--no-normals] OUT
//
// cube: half size 1; ramp: 4 long, 1 high, 2 wide; grid: 50 x 50 cells
// (5,000 triangles); outline: a unit square and an L shape. "--bare" writes
// the mesh record without the COL9 header.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/colmesh/colmesh.h"

int main(int argc, char** argv) {
  std::string kind, out;
  colmesh::Options options;
  bool bare = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--bare") == 0) {
      bare = true;
    } else if (std::strcmp(argv[i], "--no-tree") == 0) {
      options.tree = false;
    } else if (std::strcmp(argv[i], "--no-normals") == 0) {
      options.normals = false;
    } else if (kind.empty()) {
      kind = argv[i];
    } else {
      out = argv[i];
    }
  }
  std::vector<uint8_t> bytes;
  colmesh::Shape shape;
  if (kind == "cube") {
    shape = colmesh::Cube(1.0f);
  } else if (kind == "ramp") {
    shape = colmesh::Ramp(4.0f, 1.0f, 2.0f);
  } else if (kind == "grid") {
    shape = colmesh::Grid(50, 50, 1.0f);
  } else if (kind == "outline") {
    bytes = colmesh::WriteOutlines(
        {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}});
  } else {
    std::fprintf(stderr, "usage: colmesh cube|ramp|grid|outline [--bare] [--no-tree] [--no-normals] OUT\n");
    return 2;
  }
  if (out.empty()) {
    std::fprintf(stderr, "colmesh: no output file\n");
    return 2;
  }
  if (bytes.empty())
    bytes = bare ? colmesh::WriteBareMesh(shape, options) : colmesh::WriteCol9(shape, options);
  FILE* f = std::fopen(out.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::fprintf(stderr, "colmesh: cannot write %s\n", out.c_str());
    if (f != nullptr) std::fclose(f);
    return 1;
  }
  return std::fclose(f) == 0 ? 0 : 1;
}

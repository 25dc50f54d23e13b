/*
 * Fills a caller's ShapeDefinitions from a part description. BuildShapeDefinitions picks the
 * circle, the collision outlines or the descriptor polygons, and hands outlines to
 * DecomposeOutline, which passes small convex ones through and sends others to ClipEars and then
 * MergePieces. Pieces are scaled and mirrored only after cutting, checked by Validate, and listed
 * if accepted; a last loop sets the material and sensor values on what was listed. The list points
 * into the output object itself, so a copied ShapeDefinitions would still refer to the original's
 * shapes.
 */
#include "objects/physics_plugin/shape_definitions.h"

#include <algorithm>
#include <cstring>

#include "physics/engine/p2_memory.h"

// The memcpy in BuildShapeDefinitions sizes its copy by p2Vec2, so padding or an extra member
// would make it read past the stored outline.
static_assert(sizeof(p2Vec2) == 8, "outlines are read as float pairs");

namespace {

constexpr int32_t kMaxTriangles = 64;

// Positive for a left turn at b, zero when the three points are collinear, negative for a right
// turn.
float Turn(const p2Vec2& a, const p2Vec2& b, const p2Vec2& c) { return p2Cross(b - a, c - b); }

bool IsConvex(const p2Vec2* v, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    // Zero turns pass, so an outline with collinear vertices still counts as convex; Validate has
    // the last word on it later.
    if (Turn(v[i], v[(i + 1) % n], v[(i + 2) % n]) < 0.0f) return false;
  }
  return true;
}

// A vertex on an edge of the triangle counts as inside.
bool InTriangle(const p2Vec2& p, const p2Vec2& a, const p2Vec2& b, const p2Vec2& c) {
  // The signs only mean "inside" for a counter-clockwise a, b, c, which ClipEars ensures by
  // testing Turn first.
  return p2Cross(b - a, p - a) >= 0.0f && p2Cross(c - b, p - b) >= 0.0f && p2Cross(a - c, p - c) >= 0.0f;
}

// Each pass cuts one triangle and removes its middle vertex, so n vertices give at most n - 2
// triangles: 64 give 62, within kMaxTriangles. The six-vertex L (0,0) (2,0) (2,1) (1,1) (1,2)
// (0,2) gives 4.
int32_t ClipEars(const p2Vec2* outline, int32_t count, OutlinePiece* triangles) {
  p2Vec2 v[kMaxOutlineVertices];
  std::copy(outline, outline + count, v);
  int32_t n = count;
  int32_t made = 0;
  while (n >= 3 && made < kMaxTriangles) {
    int32_t ear = -1;
    for (int32_t m = 0; m < n && ear < 0; ++m) {
      int32_t i1 = (m + 1) % n, i2 = (m + 2) % n;
      // A reflex or collinear corner is no ear; cutting a collinear one would produce a triangle
      // without area.
      if (Turn(v[m], v[i1], v[i2]) <= 0.0f) continue;
      bool empty = true;
      for (int32_t k = 0; k < n && empty; ++k) {
        if (k == m || k == i1 || k == i2) continue;
        if (InTriangle(v[k], v[m], v[i1], v[i2])) empty = false;
      }
      if (empty) ear = m;
    }
    // With no ear left, the triangles cut so far are still returned and the rest of the outline is
    // left uncovered.
    if (ear < 0) break;
    int32_t i1 = (ear + 1) % n, i2 = (ear + 2) % n;
    OutlinePiece& t = triangles[made++];
    t.vertices[0] = v[ear];
    t.vertices[1] = v[i1];
    t.vertices[2] = v[i2];
    t.count = 3;
    // Closes the gap left by the ear's tip. When the tip is the last vertex the range is empty and
    // --n alone drops it.
    std::copy(v + i1 + 1, v + n, v + i1);
    --n;
  }
  return made;
}

// Tries to absorb b into a across a shared edge; true when merged.
bool TryMerge(OutlinePiece& a, OutlinePiece& b) {
  const int32_t ua = a.count, ub = b.count;
  // The two shared vertices are counted once: two triangles make 3 + 3 - 2 = 4 vertices.
  if (ua + ub - 2 > kP2MaxPolygonVertices) return false;
  for (int32_t w = 0; w < ua; ++w) {
    const p2Vec2 W = a.vertices[w];
    const p2Vec2 G = a.vertices[(w + 1) % ua];
    const p2Vec2 before = a.vertices[(w + ua - 1) % ua];
    const p2Vec2 after = a.vertices[(w + 2) % ua];
    for (int32_t j = 0; j < ub; ++j) {
      // Both pieces are counter-clockwise, so the shared edge runs W to G in a and G to W in b.
      // Exact comparison works because both hold unmodified copies of the same outline vertices.
      if (!(b.vertices[(j + 1) % ub] == W && b.vertices[j] == G)) continue;
      bool convex = true;
      for (int32_t k = 2; k < ub && convex; ++k) {
        const p2Vec2& p = b.vertices[(j + k) % ub];
        // Only the corners at W and G change, so b's other vertices must lie left of a's edge into
        // W and of its edge out of G.
        if (p2Cross(W - before, p - before) < 0.0f || p2Cross(after - G, p - G) < 0.0f) convex = false;
      }
      if (!convex) continue;
      OutlinePiece merged;
      for (int32_t i = 0; i <= w; ++i) merged.vertices[merged.count++] = a.vertices[i];
      // Starts at j + 2 because j and j + 1 are G and W, which a already supplies.
      for (int32_t k = 2; k < ub; ++k) merged.vertices[merged.count++] = b.vertices[(j + k) % ub];
      for (int32_t i = w + 1; i < ua; ++i) merged.vertices[merged.count++] = a.vertices[i];
      a = merged;
      b.count = 0;
      return true;
    }
  }
  return false;
}

// The scan restarts after each merge, since a grown piece has new edges that may fit pieces
// refused before. It ends because each merge empties one piece.
void MergePieces(OutlinePiece* pieces, int32_t count) {
  for (bool merged = true; merged;) {
    merged = false;
    for (int32_t a = 0; a < count && !merged; ++a) {
      if (pieces[a].count == 0 || pieces[a].count >= kP2MaxPolygonVertices) continue;
      for (int32_t b = a + 1; b < count && !merged; ++b) {
        if (pieces[b].count <= 2) continue;
        merged = TryMerge(pieces[a], pieces[b]);
      }
    }
  }
}

void ResetPolygon(p2PolygonDef* def) {
  *def = p2PolygonDef();
  def->friction = 0.2f;
  def->restitution = 0.0f;
  def->density = 0.0f;
}

}  // namespace

int32_t DecomposeOutline(const p2Vec2* vertices, int32_t count, OutlinePiece* pieces, int32_t maxPieces) {
  if (!vertices || count < 3 || count > kMaxOutlineVertices || maxPieces <= 0) return 0;
  if (count <= kP2MaxPolygonVertices && IsConvex(vertices, count)) {
    std::copy(vertices, vertices + count, pieces[0].vertices);
    pieces[0].count = count;
    return 1;
  }
  OutlinePiece triangles[kMaxTriangles];
  int32_t made = ClipEars(vertices, count, triangles);
  MergePieces(triangles, made);
  int32_t written = 0;
  for (int32_t i = 0; i < made && written < maxPieces; ++i) {
    if (triangles[i].count > 2) pieces[written++] = triangles[i];
  }
  return written;
}

ShapeDefinitions& SharedShapeDefinitions() {
  static ShapeDefinitions definitions;
  return definitions;
}

void BuildShapeDefinitions(const PhysicsShapeSource& source, const p2Vec2& position, float scale,
                           bool mirrored, bool editMode, ShapeDefinitions* out) {
  out->bodyDef = p2BodyDef();
  out->bodyDef.position = position;
  if (editMode) {
    out->bodyDef.linearDamping = 20.0f;
    out->bodyDef.angularDamping = 20.0f;
  }
  out->circle = p2CircleDef();
  out->circle.radius = 1.0f;
  for (p2PolygonDef& def : out->polygons) ResetPolygon(&def);
  out->count = 0;
  const float mirror = mirrored ? -1.0f : 1.0f;

  auto addPiece = [&](const OutlinePiece& piece) {
    p2PolygonDef& def = out->polygons[out->count];
    def.vertexCount = piece.count;
    for (int32_t i = 0; i < piece.count; ++i) {
      // Mirroring flips the winding, so the order is reversed with it.
      const p2Vec2& v = piece.vertices[mirrored ? piece.count - 1 - i : i];
      def.vertices[i].Set(mirror * v.x * scale, v.y * scale);
    }
    const char* message = nullptr;
    if (!def.Validate(&message)) {
      p2Report("outline piece of %d vertices dropped: %s", piece.count, message);
      ResetPolygon(&def);
      return;
    }
    // Only an accepted piece advances count, so a refused one leaves its slot for the next.
    out->list[out->count] = &def;
    ++out->count;
  };

  auto addOutline = [&](const p2Vec2* vertices, int32_t count) {
    if (count < 3 || count > kMaxOutlineVertices) return;
    OutlinePiece pieces[kMaxTriangles];
    int32_t made = DecomposeOutline(vertices, count, pieces, kMaxTriangles);
    if (made == 0) p2Report("outline of %d vertices gives no shapes", count);
    for (int32_t i = 0; i < made && out->count < kMaxShapeDefinitions; ++i) addPiece(pieces[i]);
  };

  if (source.shape == 0) {
    out->circle.radius = source.circleRadius * scale;
    out->circle.localPosition.Set(mirror * source.circlePos.x * scale, source.circlePos.y * scale);
    const char* message = nullptr;
    if (out->circle.Validate(&message)) {
      out->list[out->count++] = &out->circle;
    } else {
      p2Report("circle dropped: %s", message);
    }
  } else if (source.shape == 1) {
    // Collision outlines replace the descriptor's polygons entirely; there is no fallback if they
    // yield nothing.
    if (source.collision) {
      const gob::CollisionOutlines& goc = *source.collision;
      for (uint32_t i = 0; i < goc.count && out->count < kMaxShapeDefinitions; ++i) {
        int32_t n = static_cast<int32_t>(goc.vertexCounts[i]);
        if (goc.vertexCounts[i] < 3 || goc.vertexCounts[i] > kMaxOutlineVertices) continue;
        p2Vec2 vertices[kMaxOutlineVertices];
        bool finite = true;
        for (int32_t j = 0; j < n && finite; ++j) {
          finite = gob::OutlineVertex(goc, i, static_cast<uint32_t>(j), &vertices[j].x, &vertices[j].y);
          // The offset comes before mirroring and scaling, so it is mirrored and scaled too: x =
          // -1 with offset 10 and scale 2 ends at 18.
          vertices[j] += source.renderPosition;
        }
        if (!finite) {
          p2Report("collision outline %u has a coordinate that is not a number", i);
          continue;
        }
        addOutline(vertices, n);
      }
    } else {
      for (int32_t i = 0; i < source.polygonCount && out->count < kMaxShapeDefinitions; ++i) {
        const ShapeOutline& outline = source.polygons[i];
        if (!outline.vertices || outline.count < 3 || outline.count > kMaxOutlineVertices) continue;
        p2Vec2 vertices[kMaxOutlineVertices];
        std::memcpy(vertices, outline.vertices, sizeof(p2Vec2) * static_cast<size_t>(outline.count));
        addOutline(vertices, outline.count);
      }
    }
  } else {
    p2Report("shape kind %d is neither circle (0) nor polygons (1): no shapes", source.shape);
  }

  for (int32_t i = 0; i < out->count; ++i) {
    auto* def = const_cast<p2ShapeDef*>(out->list[i]);
    def->density = 1.0f;
    def->friction = source.friction;
    def->restitution = source.restitution;
    def->isSensor = false;
    // A teleporter is solid in edit mode, while a plain sensor stays a sensor there unless
    // sensorSolidInEditMode is set.
    if (source.teleporter && !editMode) def->isSensor = true;
    if (source.sensor && !(editMode && source.sensorSolidInEditMode)) def->isSensor = true;
  }
}

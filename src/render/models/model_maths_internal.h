// Matrix helpers the model library's draws share: row vectors, rows 0-2 the
// axes and row 3 the translation, as everywhere in the renderer.
#ifndef ZANVIL_RENDER_MODELS_MODEL_MATHS_INTERNAL_H_
#define ZANVIL_RENDER_MODELS_MODEL_MATHS_INTERNAL_H_

#include "framework/math/vector_maths.h"

namespace RFW::model_maths {

// The point (w taken as 1) carried through the matrix; w of the result is 1.
inline cVector TransformPoint(const cVector& p, const cMatrix& m) {
  return cVector{p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
                 p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
                 p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2], 1.0f};
}

inline cMatrix Mul(const cMatrix& a, const cMatrix& b) {
  cMatrix out;
  cMatrix::Multiply(out, a, b);
  return out;
}

}  // namespace RFW::model_maths

#endif  // ZANVIL_RENDER_MODELS_MODEL_MATHS_INTERNAL_H_

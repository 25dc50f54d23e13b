// The model tests' renderer (models, lights, the rasterising device) for the
// light effect picture; it is built from the models' own test source.
#include "render/models/model_testutil.cpp"  // NOLINT(bugprone-suspicious-include)

// Skeletal animation: one frame of a 64-channel motion decoded from its key
// streams (ns per frame), and the evaluation and build of a 128-bone pose
// during a cross-fade against the same maths written with Eigen (slerp of
// the two poses, lerp of translations, quaternion to matrix, parent chain).
#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <vector>

#include "bench/peer_ratio.h"
#include "framework/text/name_hash.h"
#include "render/animation/anim_actor.h"
#include "tools/anim_writer/anim_writer.h"

namespace {

struct Scene {
  GobModule module;
  std::vector<uint8_t> skeleton, bank;
  cTrevoActor actor;
  Scene(uint32_t bones, uint32_t floats) {
    skeleton = anim_writer::WriteSkeleton(anim_writer::ChainSkeleton(1, bones, floats));
    anim_writer::Bank b = anim_writer::WaveBank(1, bones, floats, 60, "a");
    anim_writer::Bank second = anim_writer::WaveBank(1, bones, floats, 40, "b");
    b.motions.push_back(second.motions[0]);
    second.animations[0].motion = 1;
    b.animations.push_back(second.animations[0]);
    bank = anim_writer::WriteBank(b);
    module.LoadData(skeleton.data(), static_cast<uint32_t>(skeleton.size()), true);
    module.LoadData(bank.data(), static_cast<uint32_t>(bank.size()), false);
    module.ActivateData(skeleton.data());
    module.ActivateData(bank.data());
    GobModule::InitAnimPlayer(&actor);
    actor.skeleton = module.FindSkeleton(1);
  }
};

void BM_SampleMotion64(benchmark::State& state) {
  Scene scene(64, 8);
  const AnimMotion* m = scene.module.FindAnimation("a", scene.actor.skeleton);
  static AnimBoneTransform transforms[kAnimMaxTransforms];
  static float floats[kAnimMaxFloats];
  int32_t f = 0;
  for (auto _ : state) {
    AnimSampleMotion(f, transforms, floats, *m);
    f = f == 59 ? 0 : f + 1;
    benchmark::DoNotOptimize(transforms);
  }
}
BENCHMARK(BM_SampleMotion64);

void BM_EvaluateAndBuild128(benchmark::State& state) {
  Scene scene(128, 0);
  static AnimBoneTransform transforms[kAnimMaxTransforms];
  static float floats[kAnimMaxFloats];
  static cMatrix matrices[kAnimMaxTransforms];
  float t = 0.0f;
  for (auto _ : state) {
    // A fresh cross-fade every iteration keeps both poses in play.
    scene.actor.hasMotion = 0;
    AnimSetMotion(&scene.actor, nullptr, StringHashUntil("a", 0), 0.0f, false);
    AnimSetMotion(&scene.actor, nullptr, StringHashUntil("b", 0), t, true);
    GobModule::EvaluateAndBuild(&scene.actor, floats, transforms, cMatrix::kIdentity, t + 0.1f, matrices);
    t = t > 10.0f ? 0.0f : t + 0.013f;
    benchmark::DoNotOptimize(matrices);
  }
}
BENCHMARK(BM_EvaluateAndBuild128);

// The peer gets its two poses decoded by our sampler (decoding is measured
// above) and does the blend and the chain with Eigen.
void BM_EigenEvaluateAndBuild128(benchmark::State& state) {
  Scene scene(128, 0);
  static AnimBoneTransform a[kAnimMaxTransforms], b[kAnimMaxTransforms];
  static float floats[kAnimMaxFloats];
  const AnimMotion* ma = scene.module.FindAnimation("a", scene.actor.skeleton);
  const AnimMotion* mb = scene.module.FindAnimation("b", scene.actor.skeleton);
  const AnimSkeleton* s = scene.actor.skeleton;
  std::vector<Eigen::Matrix4f> matrices(s->boneCount + 1);
  int32_t f = 0;
  for (auto _ : state) {
    AnimSampleMotion(f, a, floats, *ma);
    AnimSampleMotion(f % 40, b, floats, *mb);
    matrices[0].setIdentity();
    for (uint32_t i = 0; i < s->boneCount; ++i) {
      const AnimBoneTransform& p = b[s->boneChannel[i]];
      const AnimBoneTransform& c = a[s->boneChannel[i]];
      Eigen::Quaternionf q =
          Eigen::Quaternionf(p.qw, p.qx, p.qy, p.qz).slerp(0.5f, Eigen::Quaternionf(c.qw, c.qx, c.qy, c.qz));
      Eigen::Vector3f tr =
          Eigen::Vector3f(c.tx, c.ty, c.tz) * 0.5f + Eigen::Vector3f(p.tx, p.ty, p.tz) * 0.5f;
      // Row-vector convention: the local matrix is the transposed rotation
      // with the translation in the last row.
      Eigen::Matrix4f local = Eigen::Matrix4f::Identity();
      local.topLeftCorner<3, 3>() = q.toRotationMatrix().transpose();
      local.block<1, 3>(3, 0) = tr.transpose();
      const int32_t parent = s->parents[i];
      matrices[i + 1] = local * matrices[parent < 0 ? 0 : parent + 1];
    }
    f = f == 59 ? 0 : f + 1;
    benchmark::DoNotOptimize(matrices.data());
  }
}
BENCHMARK(BM_EigenEvaluateAndBuild128);

}  // namespace

int main(int argc, char** argv) {
  return peer_ratio::Main(argc, argv,
                          {{"evaluate and build 128 bones vs Eigen", "BM_EvaluateAndBuild128",
                            "BM_EigenEvaluateAndBuild128", ""}});
}

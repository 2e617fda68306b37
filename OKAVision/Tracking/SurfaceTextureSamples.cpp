/*
 * Builds a fixed cloud of surface points from a mesh's textured triangles and scores poses with
 * it. Each point carries its position, its triangle's unit normal, the averaged texture grey at
 * that spot and a face-direction code, stored column-wise in Rows. The constructor fills mAll and
 * then copies every kQuickStride-th point into mQuick. facingWithin filters both row sets with one
 * culling test, keeping their order. agreement streams one row set through the row sampler in
 * chunks and turns per-direction sums into one pooled correlation.
 */
#include "OKAVision/Tracking/SurfaceTextureSamples.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "OKAVision/Tracking/Detail/PrintSampleRows.h"

namespace OKAVision {

namespace {

// Widest texel window averaged for one sample (half size).
constexpr int32 kMaxTexelRadius = 8;

float TexelGrey(const RGBImage& texture, int32 x, int32 y) {
  const PixelRGB8& p = texture.at(x, y);
  return 0.299f * float(p[0]) + 0.587f * float(p[1]) + 0.114f * float(p[2]);
}

// Mean grey of the texels within `radius` of texture coordinate `uv` (repeating texture).
float MeanTextureGrey(const RGBImage& texture, const Eigen::Vector2f& uv, int32 radius) {
  const int32 w = texture.width();
  const int32 h = texture.height();
  // Wraps the coordinate into [0, 1): -0.25 becomes 0.75 and 1.5 becomes 0.5. The min below
  // catches u * w rounding up to w.
  const float u = uv.x() - std::floor(uv.x());
  const float v = uv.y() - std::floor(uv.y());
  const int32 cx = std::min(w - 1, static_cast<int32>(u * float(w)));
  const int32 cy = std::min(h - 1, static_cast<int32>(v * float(h)));
  float sum = 0.0f;
  int32 count = 0;
  // The window is clamped at the texture border, not wrapped, so near an edge the border texels
  // count several times. The count is always (2 radius + 1)^2, never 0.
  for (int32 dy = -radius; dy <= radius; ++dy) {
    for (int32 dx = -radius; dx <= radius; ++dx) {
      const int32 x = std::clamp(cx + dx, 0, w - 1);
      const int32 y = std::clamp(cy + dy, 0, h - 1);
      sum += TexelGrey(texture, x, y);
      ++count;
    }
  }
  return sum / float(count);
}

// The code is 2 axis + (1 if that component is negative): (0, -0.8, 0.6) has its largest magnitude
// on y and is negative there, giving 3.
uint8 DominantDirection(const Eigen::Vector3f& normal) {
  int axis = 0;
  normal.cwiseAbs().maxCoeff(&axis);
  return static_cast<uint8>(2 * axis + (normal[axis] < 0.0f ? 1 : 0));
}

}  // namespace

SurfaceTextureSamples::SurfaceTextureSamples(const MeshModel& mesh, float spacing) {
  if (!mesh.mLoaded || !(spacing > 0.0f)) return;
  const auto position = [&](uint32 index) {
    const float* p = mesh.mVertices[index].mPosition;
    return Eigen::Vector3f(p[0], p[1], p[2]);
  };
  const auto texCoord = [&](uint32 index) {
    const float* t = mesh.mVertices[index].mTexCoord;
    return Eigen::Vector2f(t[0], t[1]);
  };
  for (const MeshModel::SubMesh& sub : mesh.mSubMeshes) {
    if (sub.mTexture.empty()) continue;
    // Clamped to the index buffer, so only whole triangles inside it are read. Triangles with an
    // out-of-range vertex index, or with zero or non-finite area, are skipped.
    const uint32 end = std::min<uint32>(sub.mFirstIndex + sub.mIndexCount,
                                        static_cast<uint32>(mesh.mIndices.size()));
    for (uint32 k = sub.mFirstIndex; k + 2 < end; k += 3) {
      const uint32 ia = mesh.mIndices[k], ib = mesh.mIndices[k + 1], ic = mesh.mIndices[k + 2];
      if (std::max({ia, ib, ic}) >= mesh.mVertices.size()) continue;
      const Eigen::Vector3f a = position(ia), b = position(ib), c = position(ic);
      const Eigen::Vector3f cross = (b - a).cross(c - a);
      const float area = 0.5f * cross.norm();
      if (!(area > 0.0f)) continue;
      const Eigen::Vector3f normal = cross.normalized();
      const Eigen::Vector2f ta = texCoord(ia), tb = texCoord(ib), tc = texCoord(ic);
      const Eigen::Vector2f tu = tb - ta, tv = tc - ta;
      const float texelArea = 0.5f * std::abs(tu.x() * tv.y() - tu.y() * tv.x()) *
                              float(sub.mTexture.width()) * float(sub.mTexture.height());
      // Texture resolution on this triangle, from its area in texels over its area in square
      // metres. The window radius covers half a spacing: 2000 texels per metre and spacing 0.005
      // give radius 5 (11 by 11 texels), capped at kMaxTexelRadius.
      const float texelsPerMetre = std::sqrt(texelArea / area);
      const int32 radius = std::clamp(static_cast<int32>(0.5f * spacing * texelsPerMetre), 0,
                                      kMaxTexelRadius);
      // Chosen so each sub-triangle has about spacing^2 / 2 of area: legs of 0.01 m (area 5e-5)
      // with spacing 0.005 give ceil(0.01 / 0.005) = 2, so 4 points.
      const int32 n = std::max(1, static_cast<int32>(std::ceil(std::sqrt(2.0f * area) / spacing)));
      // n * n points: the centres of the small triangles of an n-fold subdivision.
      for (int32 i = 0; i < n; ++i) {
        // Upright sub-triangles (i + j < n) use offset 1/3. Inverted ones, which exist only for i
        // + j + 1 < n, use offset 2/3. That gives n(n + 1)/2 + n(n - 1)/2 = n^2 centres.
        for (int32 j = 0; i + j < n; ++j) {
          for (int32 flip = 0; flip < 2; ++flip) {
            if (flip == 1 && i + j + 1 >= n) continue;
            const float s = (float(i) + (flip ? 2.0f : 1.0f) / 3.0f) / float(n);
            const float t = (float(j) + (flip ? 2.0f : 1.0f) / 3.0f) / float(n);
            const Eigen::Vector3f point = a + s * (b - a) + t * (c - a);
            for (int axis = 0; axis < 3; ++axis) {
              mAll.mPosition[axis].push_back(point[axis]);
              mAll.mNormal[axis].push_back(normal[axis]);
            }
            mAll.mGrey.push_back(MeanTextureGrey(sub.mTexture, ta + s * tu + t * tv, radius));
            mAll.mDirection.push_back(DominantDirection(normal));
          }
        }
      }
    }
  }
  // mQuick starts at point 0, so the quick rows hold exactly the points a stride of kQuickStride
  // over mAll would visit.
  for (std::size_t k = 0; k < mAll.mGrey.size(); k += kQuickStride) mQuick.push(mAll, k);
}

SurfaceTextureSamples SurfaceTextureSamples::facingWithin(const Eigen::Vector3f& cameraCentre,
                                                          float reach) const {
  SurfaceTextureSamples near;
  // Facing away from every centre c' within reach of c: n . (p - c') >= n . (p - c) - reach.
  const float margin = 1.01f * reach + 1e-4f;
  const auto keep = [&](const Rows& rows, Rows& kept) {
    std::vector<std::size_t> facing;
    facing.reserve(rows.mGrey.size());
    for (std::size_t k = 0; k < rows.mGrey.size(); ++k) {
      float away = 0.0f;
      for (int axis = 0; axis < 3; ++axis) {
        away += rows.mNormal[axis][k] * (rows.mPosition[axis][k] - cameraCentre[axis]);
      }
      if (!(away >= margin)) facing.push_back(k);
    }
    kept.reserve(facing.size());
    for (const std::size_t k : facing) kept.push(rows, k);
  };
  keep(mAll, near.mAll);
  keep(mQuick, near.mQuick);
  return near;
}

void SurfaceTextureSamples::Rows::reserve(std::size_t count) {
  for (int axis = 0; axis < 3; ++axis) {
    mPosition[axis].reserve(count);
    mNormal[axis].reserve(count);
  }
  mGrey.reserve(count);
  mDirection.reserve(count);
}

void SurfaceTextureSamples::Rows::push(const Rows& from, std::size_t k) {
  for (int axis = 0; axis < 3; ++axis) {
    mPosition[axis].push_back(from.mPosition[axis][k]);
    mNormal[axis].push_back(from.mNormal[axis][k]);
  }
  mGrey.push_back(from.mGrey[k]);
  mDirection.push_back(from.mDirection[k]);
}

std::optional<float> SurfaceTextureSamples::agreement(const GrayImage& frame,
                                                      const CameraF& camera,
                                                      const SE3<float>& T_camera_object,
                                                      std::size_t minPoints,
                                                      std::size_t stride) const {
  if (mAll.mGrey.empty() || frame.empty()) return std::nullopt;
  struct Sums {
    double n = 0, t = 0, f = 0, tt = 0, ff = 0, tf = 0;
  };
  std::array<Sums, 6> sums{};
  // The quick look's points have rows of their own.
  const std::size_t wanted = std::max<std::size_t>(stride, 1);
  // Stride 0 counts as 1. Only stride kQuickStride reads mQuick, stepping through it by 1. Any
  // other stride walks mAll with that step, so stride 8 sees points 0, 8, 16, ...
  const Rows& points = wanted == kQuickStride ? mQuick : mAll;
  const std::size_t step = wanted == kQuickStride ? 1 : wanted;
  Detail::PrintPointRows rows;
  for (int axis = 0; axis < 3; ++axis) {
    rows.mPosition[axis] = points.mPosition[axis].data();
    rows.mNormal[axis] = points.mNormal[axis].data();
  }
  Detail::PrintView view;
  view.mRotation = T_camera_object.rotationMatrix();
  view.mTranslation = T_camera_object.mTranslation;
  view.mCamera = &camera;
  view.mFrame = &frame;
  const auto sampleRow = UseAvx2() ? Detail::SamplePrintRowAvx2 : Detail::SamplePrintRow;
  const std::size_t looked = (points.mGrey.size() + step - 1) / step;
  constexpr std::size_t kChunk = 256;
  std::array<float, kChunk> grey;
  std::size_t seen = 0;
  // Points come in runs of one direction (a triangle's): its sums stay in `run` meanwhile,
  // each still added to in point order.
  int direction = -1;
  Sums run;
  for (std::size_t begin = 0; begin < looked; begin += kChunk) {
    const std::size_t n = std::min(kChunk, looked - begin);
    // Fills grey[0 .. n) for the points begin*step, (begin+1)*step, and so on. A NaN marks a point
    // that adds nothing to the sums or to seen.
    sampleRow(rows, begin * step, step, n, view, grey.data());
    for (std::size_t i = 0; i < n; ++i) {
      const float f = grey[i];
      if (std::isnan(f)) continue;
      const std::size_t k = (begin + i) * step;
      const int d = points.mDirection[k];
      // A change of direction code stores the running sums back and loads the new direction's. A
      // direction met again later resumes where it stopped, so each sum still grows in point
      // order.
      if (d != direction) {
        if (direction >= 0) sums[static_cast<std::size_t>(direction)] = run;
        direction = d;
        run = sums[static_cast<std::size_t>(d)];
      }
      const double t = points.mGrey[k];
      run.n += 1.0;
      run.t += t;
      run.f += f;
      run.tt += t * t;
      run.ff += double(f) * f;
      run.tf += t * f;
      ++seen;
    }
  }
  if (direction >= 0) sums[static_cast<std::size_t>(direction)] = run;
  if (seen < minPoints) return std::nullopt;
  double covariance = 0.0, textureVariance = 0.0, frameVariance = 0.0;
  // Pooled within-direction correlation, with each direction centred on its own means. For one
  // direction with t = (10, 20) and f = (100, 120): covariance 3400 - 30*220/2 = 100, texture
  // variance 500 - 450 = 50, frame variance 24400 - 24200 = 200, giving 100 / sqrt(50*200) = 1.
  // Adding 50 to every f of that direction leaves the result the same.
  for (const Sums& s : sums) {
    if (s.n < 1.0) continue;
    covariance += s.tf - s.t * s.f / s.n;
    textureVariance += s.tt - s.t * s.t / s.n;
    frameVariance += s.ff - s.f * s.f / s.n;
  }
  // A side with no contrast, such as a uniformly grey texture, makes the correlation undefined and
  // returns empty. A direction with a single point adds 0 to every sum.
  if (!(textureVariance > 0.0) || !(frameVariance > 0.0)) return std::nullopt;
  return static_cast<float>(covariance / std::sqrt(textureVariance * frameVariance));
}

}  // namespace OKAVision

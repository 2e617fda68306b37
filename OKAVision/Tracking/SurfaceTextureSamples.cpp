#include "OKAVision/Tracking/SurfaceTextureSamples.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "OKAVision/Renderer/MeshModel.h"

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
  const float u = uv.x() - std::floor(uv.x());
  const float v = uv.y() - std::floor(uv.y());
  const int32 cx = std::min(w - 1, static_cast<int32>(u * float(w)));
  const int32 cy = std::min(h - 1, static_cast<int32>(v * float(h)));
  float sum = 0.0f;
  int32 count = 0;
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

// Bilinear grey value of `image` at `p`; false outside the pixels with a right and lower
// neighbour.
bool SampleGrey(const GrayImage& image, const Eigen::Vector2f& p, float& grey) {
  if (!(p.x() >= 0.0f) || !(p.y() >= 0.0f)) return false;
  const int32 x = static_cast<int32>(p.x());
  const int32 y = static_cast<int32>(p.y());
  if (x + 1 >= image.width() || y + 1 >= image.height()) return false;
  const float fx = p.x() - float(x);
  const float fy = p.y() - float(y);
  const float top = (1.0f - fx) * float(image.at(x, y)[0]) + fx * float(image.at(x + 1, y)[0]);
  const float bottom =
      (1.0f - fx) * float(image.at(x, y + 1)[0]) + fx * float(image.at(x + 1, y + 1)[0]);
  grey = (1.0f - fy) * top + fy * bottom;
  return true;
}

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
      const float texelsPerMetre = std::sqrt(texelArea / area);
      const int32 radius = std::clamp(static_cast<int32>(0.5f * spacing * texelsPerMetre), 0,
                                      kMaxTexelRadius);
      const int32 n = std::max(1, static_cast<int32>(std::ceil(std::sqrt(2.0f * area) / spacing)));
      // n * n points: the centres of the small triangles of an n-fold subdivision.
      for (int32 i = 0; i < n; ++i) {
        for (int32 j = 0; i + j < n; ++j) {
          for (int32 flip = 0; flip < 2; ++flip) {
            if (flip == 1 && i + j + 1 >= n) continue;
            const float s = (float(i) + (flip ? 2.0f : 1.0f) / 3.0f) / float(n);
            const float t = (float(j) + (flip ? 2.0f : 1.0f) / 3.0f) / float(n);
            mPoints.push_back(a + s * (b - a) + t * (c - a));
            mNormals.push_back(normal);
            mGrey.push_back(MeanTextureGrey(sub.mTexture, ta + s * tu + t * tv, radius));
            mDirection.push_back(DominantDirection(normal));
          }
        }
      }
    }
  }
}

std::optional<float> SurfaceTextureSamples::agreement(const GrayImage& frame,
                                                      const CameraF& camera,
                                                      const SE3<float>& T_camera_object,
                                                      std::size_t minPoints,
                                                      std::size_t stride) const {
  if (mPoints.empty() || frame.empty()) return std::nullopt;
  struct Sums {
    double n = 0, t = 0, f = 0, tt = 0, ff = 0, tf = 0;
  };
  std::array<Sums, 6> sums{};
  const Eigen::Matrix3f R = T_camera_object.rotationMatrix();
  const Eigen::Vector3f& translation = T_camera_object.mTranslation;
  std::size_t seen = 0;
  const std::size_t step = std::max<std::size_t>(stride, 1);
  for (std::size_t k = 0; k < mPoints.size(); k += step) {
    const Eigen::Vector3f X = R * mPoints[k] + translation;
    if ((R * mNormals[k]).dot(X) >= 0.0f) continue;  // faces away
    CameraF::Vector2 pixel;
    if (!camera.project(X, pixel)) continue;
    float grey = 0.0f;
    if (!SampleGrey(frame, pixel, grey)) continue;
    Sums& s = sums[mDirection[k]];
    const double t = mGrey[k];
    s.n += 1.0;
    s.t += t;
    s.f += grey;
    s.tt += t * t;
    s.ff += double(grey) * grey;
    s.tf += t * grey;
    ++seen;
  }
  if (seen < minPoints) return std::nullopt;
  double covariance = 0.0, textureVariance = 0.0, frameVariance = 0.0;
  for (const Sums& s : sums) {
    if (s.n < 1.0) continue;
    covariance += s.tf - s.t * s.f / s.n;
    textureVariance += s.tt - s.t * s.t / s.n;
    frameVariance += s.ff - s.f * s.f / s.n;
  }
  if (!(textureVariance > 0.0) || !(frameVariance > 0.0)) return std::nullopt;
  return static_cast<float>(covariance / std::sqrt(textureVariance * frameVariance));
}

}  // namespace OKAVision

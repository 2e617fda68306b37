/*
 * Builds an edge model from a triangle mesh. Vertices are first merged by their rounded position.
 * Each triangle's unit normal is then filed under its three edges, in a map keyed by the sorted
 * pair of position ids. Each map entry becomes one model edge with its sample points. It is sorted
 * into a sharp list or a candidate list, or dropped, and the sharp list is written first.
 */
#include "OKAVision/Renderer/EdgeModelGenerator.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

namespace OKAVision {

namespace {

struct GeneratorEdgeFaces {
  Eigen::Vector3f a;
  Eigen::Vector3f b;
  std::vector<Eigen::Vector3f> normals;
};

std::vector<Eigen::Vector3f> EdgeSamplesAlong(const Eigen::Vector3f& a, const Eigen::Vector3f& b,
                                              float spacing) {
  const float length = (b - a).norm();
  // Example: with a length of 0.01 and a spacing of 0.004, count = floor(2.5) + 1 = 3 and start =
  // 0.5 * (0.01 - 0.008) = 0.001, so the samples lie at 0.001, 0.005 and 0.009 from a.
  if (!(spacing > 0.0f) || length == 0.0f) return {0.5f * (a + b)};
  // The small allowance keeps lengths that are whole multiples of the spacing from losing a
  // sample to rounding.
  const int count = static_cast<int>(std::floor(length / spacing + 1e-4f)) + 1;
  const float start = 0.5f * (length - spacing * static_cast<float>(count - 1));
  const Eigen::Vector3f direction = (b - a) / length;
  std::vector<Eigen::Vector3f> samples;
  for (int i = 0; i < count; ++i) samples.push_back(a + direction * (start + spacing * i));
  return samples;
}

}  // namespace

EdgeModel generateEdgeModel(const MeshModel& mesh, const EdgeModelGeneratorOptions& options) {
  // Join vertices by position.
  std::map<std::tuple<long, long, long>, int> ids;
  std::vector<int> idOfVertex(mesh.mVertices.size());
  std::vector<Eigen::Vector3f> positions;
  for (std::size_t v = 0; v < mesh.mVertices.size(); ++v) {
    const Eigen::Vector3f p(mesh.mVertices[v].mPosition);
    const auto key = std::make_tuple(std::lround(p.x() * 1e6f), std::lround(p.y() * 1e6f),
                                     std::lround(p.z() * 1e6f));
    // emplace keeps the id of the first vertex at this key. The id equals positions.size() only
    // when the key was new, and only then is the position appended.
    const auto it = ids.emplace(key, static_cast<int>(positions.size())).first;
    if (it->second == static_cast<int>(positions.size())) positions.push_back(p);
    idOfVertex[v] = it->second;
  }

  std::map<std::pair<int, int>, GeneratorEdgeFaces> edges;
  // Trailing indices that do not make a whole triangle are ignored.
  for (std::size_t t = 0; t + 2 < mesh.mIndices.size(); t += 3) {
    if (mesh.mIndices[t] >= idOfVertex.size() || mesh.mIndices[t + 1] >= idOfVertex.size() ||
        mesh.mIndices[t + 2] >= idOfVertex.size()) {
      continue;  // not a triangle of this mesh
    }
    const int corner[3] = {idOfVertex[mesh.mIndices[t]], idOfVertex[mesh.mIndices[t + 1]],
                           idOfVertex[mesh.mIndices[t + 2]]};
    const Eigen::Vector3f& p0 = positions[static_cast<std::size_t>(corner[0])];
    const Eigen::Vector3f normal =
        (positions[static_cast<std::size_t>(corner[1])] - p0)
            .cross(positions[static_cast<std::size_t>(corner[2])] - p0);
    // A zero cross product means a degenerate triangle, so it adds no edges. This also covers
    // corners merged into one position.
    if (normal.norm() == 0.0f) continue;  // degenerate triangle
    for (int k = 0; k < 3; ++k) {
      const int i = corner[k];
      const int j = corner[(k + 1) % 3];
      if (i == j) continue;
      // The entry is created here and gets a normal at once, so every entry has at least one
      // normal when normals[0] is read below.
      GeneratorEdgeFaces& edge = edges[std::minmax(i, j)];
      edge.a = positions[static_cast<std::size_t>(std::min(i, j))];
      edge.b = positions[static_cast<std::size_t>(std::max(i, j))];
      edge.normals.push_back(normal.normalized());
    }
  }

  std::vector<EdgeModel::Edge> sharp;
  std::vector<EdgeModel::Edge> candidates;
  const float degrees = 180.0f / 3.14159265358979f;
  for (const auto& entry : edges) {
    const GeneratorEdgeFaces& faces = entry.second;
    EdgeModel::Edge edge;
    edge.mFaceNormal1 = faces.normals[0];
    // An edge of a single triangle reuses its one normal, giving an angle of 0. The size test
    // below still makes it sharp.
    edge.mFaceNormal2 = faces.normals.size() > 1 ? faces.normals[1] : faces.normals[0];
    edge.mEndPointA = faces.a;
    edge.mEndPointB = faces.b;
    edge.mSamplePoints = EdgeSamplesAlong(faces.a, faces.b, options.sampleSpacing);
    // The clamp stops rounding from pushing the dot product past ±1, which would make acos return
    // NaN.
    const float cosine = std::clamp(edge.mFaceNormal1.dot(edge.mFaceNormal2), -1.0f, 1.0f);
    const float angle = std::acos(cosine) * degrees;
    if (faces.normals.size() != 2 || angle >= options.creaseAngle) {
      sharp.push_back(std::move(edge));
    } else if (angle > options.flatAngle) {
      candidates.push_back(std::move(edge));
    }
  }

  EdgeModel model;
  // Sharp edges fill [0, mNumSharpEdges) and candidates fill up to mSilhouetteRangeEnd. Both
  // follow the map's sorted key order.
  model.mNumSharpEdges = static_cast<int32>(sharp.size());
  model.mEdges = std::move(sharp);
  model.mEdges.insert(model.mEdges.end(), candidates.begin(), candidates.end());
  model.mSilhouetteRangeEnd = static_cast<int32>(model.mEdges.size());
  model.mGenerationParameters.mSampleSpacing = options.sampleSpacing;
  model.mGenerationParameters.mCreaseAngle = options.creaseAngle;
  model.mGenerationParameters.mThird = 1.0f;
  model.mGenerationParameters.mFourth = 1000;
  return model;
}

}  // namespace OKAVision

/*
 * Turns CADSolid values into what tests compare against. These are a MeshModel loaded from an OBJ
 * written to a temporary folder, an in-memory fan triangulation, and the mean distance between a
 * mesh's vertices under two poses.
 */
#include "support/CADMeshLoading.h"

#include <string>

#include "OKAVision/Renderer/ObjectModel.h"
#include "support/CADModelWriter.h"
#include "support/TestPaths.h"

namespace okaapi_test {

std::shared_ptr<OKAVision::MeshModel> LoadCADSolidMesh(const CADSolid& solid,
                                                        const OKAVision::RGBImage& texture) {
  // Solid positions are in millimetres; the same factor goes to ObjectModel and MeshModel to give
  // metres.
  constexpr float kUnitScale = 0.001f;
  const auto obj = MakeTempDir("cadmesh") / (solid.mName + ".obj");
  // On write failure a default MeshModel is returned, never null, so callers check mLoaded.
  if (!WriteCADModelFiles(solid, obj, texture)) return std::make_shared<OKAVision::MeshModel>();
  const OKAVision::ObjectModel<float> model(obj.wstring(), "model", "", Eigen::Vector3f(0, 1, 0),
                                            kUnitScale);
  return std::make_shared<OKAVision::MeshModel>(model, std::wstring(), kUnitScale);
}

TriangleSoup TriangulateCADSolid(const CADSolid& solid, float unitScale) {
  TriangleSoup soup;
  for (const auto& p : solid.mPositions) soup.mPositions.push_back(p * unitScale);
  for (const auto& face : solid.mFaces) {
    // Fans from corner 0, keeping the face's corner order: a quad 0,1,2,3 gives (0,1,2) and
    // (0,2,3), and a face with fewer than three corners adds nothing.
    for (std::size_t i = 1; i + 1 < face.mCorners.size(); ++i) {
      soup.mIndices.push_back(static_cast<OKAVision::uint32>(face.mCorners[0]));
      soup.mIndices.push_back(static_cast<OKAVision::uint32>(face.mCorners[i]));
      soup.mIndices.push_back(static_cast<OKAVision::uint32>(face.mCorners[i + 1]));
    }
  }
  return soup;
}

double MeanVertexOffset(const OKAVision::MeshModel& mesh, const OKAVision::SE3<double>& a,
                        const OKAVision::SE3<double>& b) {
  double sum = 0.0;
  for (const auto& vertex : mesh.mVertices) {
    const Eigen::Vector3d p(vertex.mPosition[0], vertex.mPosition[1], vertex.mPosition[2]);
    sum += (a.transform(p) - b.transform(p)).norm();
  }
  // Without vertices this returns 0 rather than dividing by zero.
  return mesh.mVertices.empty() ? 0.0 : sum / double(mesh.mVertices.size());
}

}  // namespace okaapi_test

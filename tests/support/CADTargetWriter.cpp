/*
 * Writes a TRACK_<name> target folder under the target data path. After checking that the name is
 * usable in a path, it writes the solid's OBJ model and texture. It then optionally writes an edge
 * model generated from that OBJ read back from disk, so the OBJ must be written first, and
 * optionally a template file. Each failing step returns false with its reason in the error text.
 * The templates are a fixed small set from SmallTemplates and do not depend on the solid.
 */
#include "support/CADTargetWriter.h"

#include "OKAVision/Common/WidePath.h"
#include "OKAVision/Detection/TemplateFile.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "OKAVision/Renderer/ObjectModel.h"
#include "RIRERI/ObjectTracker/Framework/TargetName.h"
#include "support/CADModelWriter.h"
#include "OKAVision/Renderer/EdgeModelFile.h"
#include "support/ErrorText.h"

namespace okaapi_test {

namespace {

OKAVision::Linemod::TrainedTemplateClass SmallTemplates(const std::string& classId) {
  using namespace OKAVision::Linemod;
  TrainedTemplateClass templates;
  templates.mClassId = classId;
  templates.mPyramidLevels = 2;
  templates.mCamera = TemplateCamera::make(640, 480, 600.0f, 600.0f, 320.0f, 240.0f);
  TemplatePyramid pyramid;
  for (int level = 0; level < 2; ++level) {
    Template t;
    t.pyramidLevel = level;
    // Level 1 halves every size, offset and feature position: 40 x 30 at (300, 225) becomes 20 x
    // 15 at (150, 112), and feature 7 moves from (35, 21) to (17, 10).
    t.mSize = Eigen::Vector2i(40 >> level, 30 >> level);
    t.mOffset = Eigen::Vector2i(300 >> level, 225 >> level);
    t.translation = Eigen::Vector3f(0.0f, 0.0f, 0.4f);
    // Eight features, the k-th carrying k as its third field.
    for (int k = 0; k < 8; ++k) {
      t.features.push_back(Feature{(k * 5) >> level, (k * 3) >> level,
                                   static_cast<OKAVision::uint8>(k)});
    }
    pyramid.push_back(t);
  }
  templates.mPyramids.push_back(pyramid);
  return templates;
}

}  // namespace

bool WriteCADTarget(const std::filesystem::path& targetDataPath, const CADSolid& solid,
                    const CADTargetOptions& options, std::string* error) {
  // Checked before any path is built, because the name becomes part of the folder name.
  if (!RIRERI::isSafeTargetName(options.name)) {
    return Fail(error, "target name \"" + options.name + "\" is not usable in a path");
  }
  const std::filesystem::path folder = targetDataPath / ("TRACK_" + options.name);
  const std::filesystem::path obj = folder / "TRACK_CAD_TARGET_CAD_MODEL.obj";
  // A supplied texture takes precedence. Otherwise one is generated when textureSize is positive,
  // and failing both the model gets an empty image.
  const OKAVision::RGBImage texture =
      !options.texture.empty()  ? options.texture
      : options.textureSize > 0 ? MakeCADTexture(options.textureSize)
                                : OKAVision::RGBImage();
  if (!WriteCADModelFiles(solid, obj, texture, error)) return false;
  if (options.writeEdgeModel) {
    // The edge model is generated from the OBJ as written, so it reflects what a reader of that
    // file gets rather than the in-memory solid.
    const OKAVision::ObjectModel<float> model(OKAVision::WideFromPath(obj), options.name, "",
                                              Eigen::Vector3f(0, 1, 0), 0.001f);
    const OKAVision::MeshModel mesh(model, std::wstring(), model.mUnitScale);
    if (!mesh.mLoaded) return Fail(error, "cannot read back " + obj.string());
    if (!OKAVision::writeEdgeModelFile(OKAVision::generateEdgeModel(mesh, options.edgeOptions),
                            folder / "TRACK_CAD_TARGET_EDGE_MODEL.dat", false, error)) {
      return false;
    }
  }
  if (options.writeTemplates) {
    const auto written = OKAVision::Linemod::writeTemplateFile(
        folder / "TRACK_CAD_TARGET_TEMPLATE.dat", SmallTemplates(options.name));
    if (!written.ok()) return Fail(error, written.mError);
  }
  return true;
}

}  // namespace okaapi_test

#pragma once

#include <Eigen/Core>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/SE3.h"

namespace OKAVision {

class MeshModel;

// A CAD target's model: where its model file lies, its name, the view-sampling settings of the
// template trainer, the factor that turns model-file units into metres and a cached triangle
// mesh. Plain data after construction; shared as shared_ptr<const ObjectModel<T>>, whose mesh
// cache stays writable through getMeshModel.
//
// Threads: every member is read-only after construction; getMeshModel may be called from any
// thread (the cache is guarded by its own mutex, the innermost lock).
template <typename T>
class ObjectModel {
 public:
  using Vector3 = Eigen::Matrix<T, 3, 1>;

  // One half-plane limit of the trainer's view sampling: an axis and its further values.
  struct HalfPlaneAxis {
    Vector3 mAxis = Vector3::Zero();
    std::vector<T> mValues;
  };

  ObjectModel() = default;
  // A model of the file `modelPath` named `name`; the other settings keep their defaults.
  ObjectModel(std::wstring modelPath, std::string name, std::string info, const Vector3& upVector,
              T unitScale);

  ObjectModel(const ObjectModel&) = delete;
  ObjectModel& operator=(const ObjectModel&) = delete;

  // The cached mesh when there is one; otherwise a new MeshModel read from mModelPath (textures
  // beside the model file, positions times mUnitScale), kept in the cache when `keep` is set.
  // Never null and never throws for a bad file: the mesh then has mLoaded false.
  std::shared_ptr<class MeshModel> getMeshModel(bool keep) const;

  std::wstring mModelPath;  // wide form of the file name (WidePath.h: UTF-8 bytes as code points)
  std::string mName;
  std::string mInfo;
  Vector3 mUpVector = Vector3(T(0), T(1), T(0));
  Vector3 mViewSamplingValues = Vector3(T(0), T(0), T(1));  // stored, not used by the sampling
  std::vector<HalfPlaneAxis> mHalfPlaneAxes;
  std::vector<SE3<T>> mViewTransforms;
  int32 mViewSamplingMode = 0;  // stored, not used by the sampling
  bool mViewSamplingFlagA = false;
  bool mViewSamplingFlagB = false;
  T mUnitScale = T(0.001);

 private:
  mutable std::mutex mMeshMutex;  // guards mMeshModel; innermost lock
  mutable std::shared_ptr<MeshModel> mMeshModel;
};

}  // namespace OKAVision

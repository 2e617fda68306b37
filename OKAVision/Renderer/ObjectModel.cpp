#include "OKAVision/Renderer/ObjectModel.h"

#include <utility>

#include "OKAVision/Renderer/MeshModel.h"

namespace OKAVision {

template <typename T>
ObjectModel<T>::ObjectModel(std::wstring modelPath, std::string name, std::string info,
                            const Vector3& upVector, T unitScale)
    : mModelPath(std::move(modelPath)),
      mName(std::move(name)),
      mInfo(std::move(info)),
      mUpVector(upVector),
      mUnitScale(unitScale) {}

template <typename T>
std::shared_ptr<MeshModel> ObjectModel<T>::getMeshModel(bool keep) const {
  {
    std::lock_guard<std::mutex> lock(mMeshMutex);
    if (mMeshModel) return mMeshModel;
  }
  // Read outside the lock: reading a file may take long and other callers only need the cache.
  auto mesh = std::make_shared<MeshModel>(*this, std::wstring(), static_cast<float>(mUnitScale));
  if (!keep) return mesh;
  std::lock_guard<std::mutex> lock(mMeshMutex);
  if (!mMeshModel) mMeshModel = mesh;
  return mMeshModel;
}

template class ObjectModel<float>;

}  // namespace OKAVision

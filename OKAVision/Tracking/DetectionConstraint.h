#pragma once

#include <memory>
#include <vector>

#include "OKAVision/Geometry/SE3.h"

namespace OKAVision {

// A test that a refined object pose (object to camera) must pass to count as tracked.
// Implementations are immutable after construction, so any thread may call check.
template <typename Scalar>
class DetectionConstraint {
 public:
  virtual ~DetectionConstraint() = default;
  virtual bool check(const SE3<Scalar>& T_camera_object) const = 0;
};

// All member constraints in order: false at the first that fails; true when all pass (also when
// there are none).
template <typename Scalar>
class CompositeConstraints : public DetectionConstraint<Scalar> {
 public:
  CompositeConstraints() = default;
  explicit CompositeConstraints(std::vector<std::shared_ptr<const DetectionConstraint<Scalar>>> members)
      : mConstraints(std::move(members)) {}

  bool check(const SE3<Scalar>& T_camera_object) const override {
    for (const auto& constraint : mConstraints) {
      if (constraint && !constraint->check(T_camera_object)) return false;
    }
    return true;
  }

  std::vector<std::shared_ptr<const DetectionConstraint<Scalar>>> mConstraints;
};

}  // namespace OKAVision

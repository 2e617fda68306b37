#pragma once

#include <memory>

#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Image/Image.h"

namespace TALVIQ {

// A source of RGB frames for TrackingFramework::process() called without an image: a folder of
// image files or a USB camera. Sources never pace frames: every request answers at once.
// Sources are built with the interface's camera model, after initialisation, and are used from
// the host's calling thread only.
class ImageSource {
 public:
  // `cameraModel` is shared with the interface context; it may be null for sources that do not
  // need it (the file sequence), the USB camera needs it.
  explicit ImageSource(std::shared_ptr<const OKAVision::CameraD> cameraModel)
      : mCameraModel(std::move(cameraModel)) {}
  virtual ~ImageSource() = default;
  ImageSource(const ImageSource&) = delete;
  ImageSource& operator=(const ImageSource&) = delete;

  // The next RGB frame; an empty image when none is available (which the interface treats as the
  // end of tracking). The returned image shares its pixels with the source's last image.
  virtual OKAVision::RGBImage getNextImage() = 0;

 protected:
  const std::shared_ptr<const OKAVision::CameraD>& cameraModel() const { return mCameraModel; }

 private:
  std::shared_ptr<const OKAVision::CameraD> mCameraModel;
};

}  // namespace TALVIQ

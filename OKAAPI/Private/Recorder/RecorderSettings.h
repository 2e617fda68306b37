#pragma once

#include <cstddef>
#include <string>

#include "OKAVision/Common/Types.h"

namespace TALVIQ {

// Settings of an ImageSequenceRecorder; a new recorder holds these values.
struct RecorderSettings {
  std::string outputFolderPath = "bin";  // root under which recording folders are made
  OKAVision::int32 reserved = 8;         // read by no operation
  bool threadedMode = true;              // a writer thread encodes while recording
  bool saveGrayImage = true;             // grey images instead of colour ones
  bool saveCsv = true;                   // write "data.csv"
  double fixedFrameRate = 30.0;          // frames per second for made-up time stamps
  std::string grayImageExtension = ".pgm";
  std::string colorImageExtension = ".jpg";
  // Threaded mode: pixel bytes of images handed in but not yet written that the writer may fall
  // behind by (16 MiB: 18 frames of 640 x 480, 6 of 1280 x 720). A frame that would go beyond
  // is dropped and counted; one frame is always accepted when nothing is pending.
  std::size_t maxPendingBytes = std::size_t{16} << 20;
};

}  // namespace TALVIQ

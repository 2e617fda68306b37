#pragma once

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
};

}  // namespace TALVIQ

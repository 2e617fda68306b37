/*
 * Writes a seeded sample image target, renamed to the given name, into the TRACK_<name> folder
 * below the data path.
 */
#include "support/TrackingTestTargets.h"

#include "support/ImageTargetWriter.h"

namespace okaapi_test {

bool WriteSampleImageTarget(const std::filesystem::path& dataPath, const std::string& name,
                            unsigned seed) {
  ImageTargetFileRecord record = SampleImageTargetRecord(seed);
  record.name = name;
  return WriteImageTargetFiles(dataPath / ("TRACK_" + name), record);
}

}  // namespace okaapi_test

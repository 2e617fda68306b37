#pragma once

#include <fstream>
#include <iomanip>
#include <list>
#include <locale>
#include <string>

#include "OKAVision/Common/Types.h"

namespace RIRERI {

// Writes the per-frame records a sink collected as CSV: the header
// "mID,target,tx,ty,tz,qw,qx,qy,qz,Inliers,RMSE,Status", then one line per record (oldest first)
// and target (ascending name): frame id, name, position, orientation w x y z and RMSE with nine
// decimals, inliers, status. `Record` has mFrameID and an ordered mResults map whose values have
// mPosition, mOrientation, mNumInliers, mRMSE and mStatus. Numbers use the "C" locale whatever
// the process locale is. Returns false when the file cannot be opened or a write fails.
template <typename Record>
bool WriteSinkCsv(const std::string& path, const std::list<Record>& records) {
  std::ofstream file(path, std::ios::out | std::ios::trunc);
  if (!file) return false;
  file.imbue(std::locale::classic());
  file << "mID,target,tx,ty,tz,qw,qx,qy,qz,Inliers,RMSE,Status\n";
  file << std::fixed << std::setprecision(9);
  for (const Record& record : records) {
    for (const auto& entry : record.mResults) {
      const auto& result = entry.second;
      file << static_cast<OKAVision::int64>(record.mFrameID.mID) << ',' << entry.first << ','
           << result.mPosition.x() << ',' << result.mPosition.y() << ',' << result.mPosition.z()
           << ',' << result.mOrientation.w() << ',' << result.mOrientation.x() << ','
           << result.mOrientation.y() << ',' << result.mOrientation.z() << ','
           << static_cast<OKAVision::uint64>(result.mNumInliers) << ',' << result.mRMSE << ','
           << static_cast<OKAVision::int32>(result.mStatus) << '\n';
    }
  }
  file.flush();
  return static_cast<bool>(file);
}

}  // namespace RIRERI

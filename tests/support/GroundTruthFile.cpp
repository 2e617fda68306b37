/*
 * Measures how much of a target plane a camera sees, and saves and loads per-frame target poses as
 * CSV. VisibleFraction counts grid points on the target that project into the image.
 * WriteGroundTruthPoses builds the whole text in memory in the "C" locale before it opens the
 * file. ReadGroundTruthPoses checks the exact header and splits each line on commas. Any malformed
 * row makes the whole read return nullopt, not just skip that row.
 */
#include "support/GroundTruthFile.h"

#include <fstream>
#include <locale>
#include <sstream>

namespace okaapi_test {

namespace {

constexpr const char* kHeader = "frame,image,target,visible,tx,ty,tz,qx,qy,qz,qw";
// 11 x 11 gives 121 sample points, so one visible point adds 1/121 to the fraction.
constexpr int kGrid = 11;

// A comma or line break in a name would split it into extra fields or rows when the file is read
// back.
bool usableName(const std::string& name) {
  return name.find_first_of(",\r\n") == std::string::npos;
}

// The whole text must be consumed: "1.5x" fails because eof is not reached, and empty text fails
// because the extraction fails. The classic locale keeps '.' as the decimal point.
bool parseNumber(const std::string& text, double& value) {
  std::istringstream stream(text);
  stream.imbue(std::locale::classic());
  stream >> value;
  return !stream.fail() && stream.eof();
}

}  // namespace

double VisibleFraction(const OKAVision::CameraD& camera, const SE3d& T_camera_target,
                       const TargetPlaneGeometry& geometry) {
  int inside = 0;
  for (int j = 0; j < kGrid; ++j) {
    for (int i = 0; i < kGrid; ++i) {
      // Cell centres, centred on the plane origin: for i = 0, x = (0.5 / 11 - 0.5) * width, about
      // -0.455 width; for i = 10 it is about +0.455 width.
      const Eigen::Vector3d point(((i + 0.5) / kGrid - 0.5) * geometry.width,
                                  ((j + 0.5) / kGrid - 0.5) * geometry.height, 0.0);
      Eigen::Vector2d pixel;
      // A point whose projection fails is not counted.
      if (!camera.project(T_camera_target.transform(point), pixel)) continue;
      // Pixel centres are integers, so the image covers -0.5 up to (but not including) width -
      // 0.5.
      if (pixel.x() >= -0.5 && pixel.y() >= -0.5 && pixel.x() < camera.width() - 0.5 &&
          pixel.y() < camera.height() - 0.5) {
        ++inside;
      }
    }
  }
  return static_cast<double>(inside) / (kGrid * kGrid);
}

bool WriteGroundTruthPoses(const std::filesystem::path& file,
                           const std::vector<GroundTruthPose>& poses) {
  // Because the text is built first, a rejected name returns false before the file is opened, and
  // an existing file is left untouched.
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text.precision(17);
  text << kHeader << '\n';
  for (const GroundTruthPose& row : poses) {
    if (!usableName(row.image) || !usableName(row.target)) return false;
    const Eigen::Vector3d& t = row.T_camera_target.mTranslation;
    const Eigen::Quaterniond& q = row.T_camera_target.mRotation;
    text << row.frame << ',' << row.image << ',' << row.target << ',' << row.visible << ','
         << t.x() << ',' << t.y() << ',' << t.z() << ',' << q.x() << ',' << q.y() << ','
         << q.z() << ',' << q.w() << '\n';
  }
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream << text.str();
  return static_cast<bool>(stream);
}

std::optional<std::vector<GroundTruthPose>> ReadGroundTruthPoses(
    const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::string line;
  // getline keeps a '\r', so a file with CRLF line endings fails this exact header match.
  if (!stream || !std::getline(stream, line) || line != kHeader) return std::nullopt;
  std::vector<GroundTruthPose> poses;
  while (std::getline(stream, line)) {
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::istringstream row(line);
    // A trailing comma yields no empty last field, so such a row has too few fields and is
    // rejected.
    for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
    if (fields.size() != 11) return std::nullopt;
    double numbers[8];  // visible, tx, ty, tz, qx, qy, qz, qw
    double frame = 0.0;
    // The frame is read as a double and then must be a whole, non-negative number: "3" passes,
    // while "3.5" and "-1" are rejected.
    if (!parseNumber(fields[0], frame) || frame < 0.0 || frame != static_cast<int>(frame)) {
      return std::nullopt;
    }
    for (std::size_t k = 0; k < 8; ++k) {
      if (!parseNumber(fields[k + 3], numbers[k])) return std::nullopt;
    }
    GroundTruthPose pose;
    pose.frame = static_cast<int>(frame);
    pose.image = fields[1];
    pose.target = fields[2];
    pose.visible = numbers[0];
    // Eigen's quaternion constructor takes (w, x, y, z), so qw (numbers[7]) goes first even though
    // the file stores x, y, z, w.
    pose.T_camera_target = SE3d(Eigen::Quaterniond(numbers[7], numbers[4], numbers[5], numbers[6]),
                                Eigen::Vector3d(numbers[1], numbers[2], numbers[3]));
    poses.push_back(std::move(pose));
  }
  return poses;
}

}  // namespace okaapi_test

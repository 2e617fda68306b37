/*
 * Writes a CADSolid as OBJ text, an MTL file and an optional PNG texture. Text is formatted in
 * locale-independent string streams and each file is written in one go. Every failure goes through
 * Fail with the caller's error pointer. The OBJ is written last, after its material and texture.
 */
#include "support/CADModelWriter.h"

#include <fstream>
#include <locale>
#include <sstream>

#include "OKAVision/Image/ImageFile.h"
#include "support/ErrorText.h"

namespace okaapi_test {

namespace {

bool WriteText(const std::filesystem::path& path, const std::string& text, std::string* error) {
  // Binary mode keeps '\n' line endings on every platform; trunc replaces any earlier file.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  // Checking the stream after close catches failures of open, write and flush alike.
  if (!file) return Fail(error, "cannot write " + path.string());
  return true;
}

std::ostringstream ClassicStream() {
  std::ostringstream out;
  // The classic locale keeps '.' as the decimal separator whatever the global locale is; 9
  // significant digits are enough to read a float back unchanged.
  out.imbue(std::locale::classic());
  out.precision(9);
  return out;
}

}  // namespace

bool WriteCADModelFiles(const CADSolid& solid, const std::filesystem::path& objPath,
                        const OKAVision::RGBImage& texture, std::string* error) {
  std::error_code ec;
  // The error_code overload does not throw; an existing folder leaves ec clear. Without a parent
  // path the files go beside the working directory.
  if (objPath.has_parent_path()) std::filesystem::create_directories(objPath.parent_path(), ec);
  if (ec) return Fail(error, "cannot create " + objPath.parent_path().string());
  const std::string stem = objPath.stem().string();
  const std::filesystem::path folder = objPath.parent_path();

  std::ostringstream mtl = ClassicStream();
  mtl << "newmtl surface\nKa 0 0 0\nKd 1 1 1\nKs 0 0 0\n";
  // The texture is named relative to the MTL's folder, where it is saved just below.
  if (!texture.empty()) mtl << "map_Kd " << stem << ".png\n";
  if (!WriteText(folder / (stem + ".mtl"), mtl.str(), error)) return false;
  if (!texture.empty() &&
      !OKAVision::SaveImage(texture, (folder / (stem + ".png")).string(), false, 90)) {
    return Fail(error, "cannot write the texture beside " + objPath.string());
  }

  std::ostringstream obj = ClassicStream();
  obj << "# " << solid.mName << " (millimetres)\nmtllib " << stem << ".mtl\n";
  for (const Eigen::Vector3f& p : solid.mPositions) {
    obj << "v " << p.x() << ' ' << p.y() << ' ' << p.z() << '\n';
  }
  // One normal per face, so every corner of face f refers to vn index f + 1.
  for (std::size_t f = 0; f < solid.mFaces.size(); ++f) {
    const Eigen::Vector3f n = solid.faceNormal(f);
    obj << "vn " << n.x() << ' ' << n.y() << ' ' << n.z() << '\n';
  }
  // Coordinates go out face by face, corner by corner; the f lines below give face f's corners
  // consecutive vt indices from texCoordBase, expecting one coordinate per corner.
  for (const CADSolid::Face& face : solid.mFaces) {
    for (const Eigen::Vector2f& t : face.mTexCoords) obj << "vt " << t.x() << ' ' << t.y() << '\n';
  }
  obj << "o " << solid.mName << "\nusemtl surface\n";
  std::size_t texCoordBase = 1;
  for (std::size_t f = 0; f < solid.mFaces.size(); ++f) {
    const CADSolid::Face& face = solid.mFaces[f];
    obj << 'f';
    for (std::size_t i = 0; i < face.mCorners.size(); ++i) {
      // OBJ indices start at 1: if the first face is a quad it uses vt 1 to 4, and the next face
      // starts at 5.
      obj << ' ' << face.mCorners[i] + 1 << '/' << texCoordBase + i << '/' << f + 1;
    }
    obj << '\n';
    texCoordBase += face.mCorners.size();
  }
  return WriteText(objPath, obj.str(), error);
}

}  // namespace okaapi_test

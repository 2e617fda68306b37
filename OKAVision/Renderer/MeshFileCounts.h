#pragma once

#include <string>

namespace OKAVision {

// Checks the record counts a mesh file declares in its header against the bytes that follow,
// before an importer sizes its arrays by them: a PLY file (ASCII or binary) and an OFF file
// give their element counts up front, and the importer allocates that many records at once,
// so a cut or lying header asks for gigabytes. Each record needs a least number of bytes
// (binary: the sizes of its scalars and list counts; text: a character and a separator per
// value), so a count whose records cannot fit in the rest of the file is a lie. A PLY header
// without its "end_header" line (a file cut inside its header) is refused as well: the
// importer's header parser never ends on it.
//
// `bytes` is the whole file. Returns the broken constraint (the element, its declared count,
// the least bytes it needs and the bytes there are), or an empty string when the counts fit or
// the file is of another format. Never throws; reads nothing but `bytes`.
std::string CheckDeclaredMeshCounts(const std::string& bytes);

}  // namespace OKAVision

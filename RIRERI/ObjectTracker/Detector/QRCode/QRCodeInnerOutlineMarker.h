#pragma once

#include "OKAVision/Image/Image.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeMarker.h"

namespace RIRERI {

// A position marker built from an inner outline of a finder pattern instead of its outer ring.
// On a steeply tilted code the light separator between the outer ring and the data modules
// narrows to a pixel or two and the outer outline rarely closes, while the light ring still
// encloses the dark centre (3 x 3 modules) and is enclosed by the dark ring (5 x 5 inside).
//
// `marker` holds, on entry, the corners of a traced quadrilateral (clockwise, y down). It is
// taken first as the centre square's outline, then as the light ring's outer edge. The
// homography of that square maps the finder's 7 x 7 modules into `binary` (0 dark, 255 light);
// at most 3 of the 49 module centres may read against the finder's pattern (dark ring, light
// ring, dark centre). A centre square that reads so is then moved onto its grey-level edges
// (RefineMarkerCorners) when they show and the finder still reads there. On success `marker` holds the outer ring's corners (same order) and the centre and
// true is returned; otherwise false and `marker` is unchanged. `grey` and `binary` have the same
// size. Any thread; no state.
bool MarkerFromInnerOutline(const OKAVision::GrayImage& grey, const OKAVision::GrayImage& binary,
                            QRCodeMarker& marker);

}  // namespace RIRERI

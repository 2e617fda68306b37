// Lists the capture devices the capture layer finds, with their formats, and optionally grabs
// frames from one of them: okaapi_list_cameras [device format [frames]].
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "OKAAPI/Private/Capture/CaptureApi.h"

using namespace TALVIQ::Capture;

int main(int argc, char** argv) {
  std::unique_ptr<Context> context = createContext();
  // The count fixes the range of ids listed below, 0 to devices - 1; with zero devices nothing is
  // listed, and the exit status further down reports failure.
  const int32 devices = getDeviceCount(context.get());
  std::printf("%d capture device(s)\n", devices);
  for (int32 id = 0; id < devices; ++id) {
    std::printf("%d: %s\n", id, context->device(id)->fullName.c_str());
    for (int32 index = 0; index < getNumFormats(context.get(), id); ++index) {
      CaptureFormat format;
      // A format whose details cannot be read is skipped, but the loop keeps counting, so the
      // printed index stays the one that getFormatInfo and openStream take.
      if (getFormatInfo(context.get(), id, index, format) != kCaptureDone) continue;
      std::printf("   [%d] %u x %u %s %u fps\n", index, format.width, format.height,
                  FourccText(format.fourcc).c_str(), format.fps);
    }
  }
  // With fewer than two arguments the tool only lists; success then means at least one device was
  // found.
  if (argc < 3) return devices > 0 ? EXIT_SUCCESS : EXIT_FAILURE;

  // atoi gives 0 for text that is not a number, so such an argument picks device or format 0; an
  // index getFormatInfo rejects ends the run below.
  const int32 device = std::atoi(argv[1]);
  const int32 formatIndex = std::atoi(argv[2]);
  const int32 frames = argc > 3 ? std::atoi(argv[3]) : 30;
  CaptureFormat format;
  if (getFormatInfo(context.get(), device, formatIndex, format) != kCaptureDone)
    return EXIT_FAILURE;
  const int32 stream = openStream(context.get(), device, formatIndex);
  if (stream < 0 || waitForFirstFrame(context.get(), stream, 5000) != kCaptureDone) {
    std::printf("no frame received\n");
    return EXIT_FAILURE;
  }
  // Three bytes per pixel, with the product taken in size_t so a large frame cannot overflow
  // int32: 640 x 480 gives 921600 bytes.
  std::vector<uint8> frame(static_cast<std::size_t>(format.width) * format.height * 3);
  for (int32 i = 0; i < frames; ++i) {
    captureFrame(context.get(), stream, frame.data(), frame.size());
    // Dividing by 6 and multiplying by 3 keeps the offset on the first byte of a pixel, the pixel
    // numbered width*height/2: for 640 x 480 that is pixel 153600, row 240, column 0.
    const std::size_t centre = (frame.size() / 6) * 3;
    std::printf("frame count %u, centre pixel %u %u %u\n",
                getStreamFrameCount(context.get(), stream), frame[centre], frame[centre + 1],
                frame[centre + 2]);
    // The 33 ms pause paces the reads at about 30 per second.
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  closeStream(context.get(), stream);
  return EXIT_SUCCESS;
}

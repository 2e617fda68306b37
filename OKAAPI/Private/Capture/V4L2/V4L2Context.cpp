/*
 * Finds the V4L2 capture cameras in a device folder and lists the formats each can deliver.
 * enumerateDevices walks the video<N> nodes from ListVideoNodes, opens each one just long enough
 * to query its capabilities, and keeps those that offer video capture and streaming.
 * EnumerateFormats then gathers the convertible pixel formats, EnumerateSizes finds their frame
 * sizes, and AppendFormat adds one CaptureFormat per size with its frame rate and bits per pixel.
 * Streams made by createStream reopen a node from the path recorded here.
 */
#include "OKAAPI/Private/Capture/V4L2/V4L2Context.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "OKAAPI/Private/Capture/CaptureLog.h"
#include "OKAAPI/Private/Capture/V4L2/FrameConversion.h"
#include "OKAAPI/Private/Capture/V4L2/V4L2Device.h"
#include "OKAAPI/Private/Capture/V4L2/V4L2Stream.h"

namespace TALVIQ {
namespace Capture {

namespace {

// Sizes offered for cameras that report a continuous or stepwise size range.
constexpr std::pair<uint32, uint32> kStepwiseCandidates[] = {
    {640, 360}, {640, 480}, {1280, 720}, {1280, 960}, {1920, 1080}};

// The video<N> nodes of a folder, ordered by N. Errors give an empty list.
std::vector<std::pair<int, std::string>> ListVideoNodes(const std::string& folder) {
  std::vector<std::pair<int, std::string>> nodes;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return nodes;
  // Iteration advances with an error code, so a failing step ends the walk instead of throwing.
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    const std::string name = it->path().filename().string();
    if (name.size() <= 5 || name.compare(0, 5, "video") != 0) continue;
    const std::string digits = name.substr(5);
    // Only names made of video followed by one to six digits are kept, such as video0 or video12;
    // video alone and video0a are skipped. Six digits keep stoi within int.
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        digits.size() > 6) {
      continue;
    }
    nodes.emplace_back(std::stoi(digits), it->path().string());
  }
  // Pairs sort by number first, so video2 comes before video10, unlike a sort by name.
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

uint32 BitsPerPixel(uint32 fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
      return 16;
    case V4L2_PIX_FMT_GREY:
      return 8;
    default:
      return 24;
  }
}

uint32 FramesPerSecond(const V4L2Device& device, uint32 fourcc, uint32 width, uint32 height) {
  v4l2_frmivalenum interval{};
  interval.index = 0;
  interval.pixel_format = fourcc;
  interval.width = width;
  interval.height = height;
  // Only the first interval is read; for a stepwise or continuous range, its minimum period, which
  // is the highest rate, is used.
  if (!device.control(VIDIOC_ENUM_FRAMEINTERVALS, &interval)) return 0;
  const v4l2_fract& period =
      interval.type == V4L2_FRMIVAL_TYPE_DISCRETE ? interval.discrete : interval.stepwise.min;
  // The rate is denominator over numerator in whole frames: 1/30 gives 30, and 1001/30000 gives
  // 29. A zero numerator, or a failed query, gives 0.
  return period.numerator == 0 ? 0 : period.denominator / period.numerator;
}

void AppendFormat(const V4L2Device& device, uint32 fourcc, uint32 width, uint32 height,
                  std::vector<CaptureFormat>& formats) {
  CaptureFormat format;
  format.width = width;
  format.height = height;
  format.fourcc = fourcc;
  format.fps = FramesPerSecond(device, fourcc, width, height);
  format.bpp = BitsPerPixel(fourcc);
  captureLog(kCaptureLogInfo, "%u x %u  %u fps  %u bpp FOURCC=%s\n", format.width, format.height,
             format.fps, format.bpp, FourccText(format.fourcc).c_str());
  formats.push_back(format);
}

void EnumerateSizes(const V4L2Device& device, uint32 fourcc, std::vector<CaptureFormat>& formats) {
  for (uint32 index = 0;; ++index) {
    v4l2_frmsizeenum size{};
    size.index = index;
    size.pixel_format = fourcc;
    // Sizes are read by increasing index until the driver refuses one.
    if (!device.control(VIDIOC_ENUM_FRAMESIZES, &size)) return;
    if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      AppendFormat(device, fourcc, size.discrete.width, size.discrete.height, formats);
      continue;
    }
    const v4l2_frmsize_stepwise& range = size.stepwise;
    for (const auto& candidate : kStepwiseCandidates) {
      const uint32 w = candidate.first;
      const uint32 h = candidate.second;
      const bool inside = w >= range.min_width && w <= range.max_width && h >= range.min_height &&
                          h <= range.max_height;
      // A candidate must lie on the grid counted from the minimum: with min_width 160 and step 16,
      // 640 qualifies since 480 % 16 == 0. A step of 0 is treated as no constraint.
      const bool onStep =
          (range.step_width == 0 || (w - range.min_width) % range.step_width == 0) &&
          (range.step_height == 0 || (h - range.min_height) % range.step_height == 0);
      if (inside && onStep) AppendFormat(device, fourcc, w, h, formats);
    }
    return;
  }
}

std::vector<CaptureFormat> EnumerateFormats(const V4L2Device& device) {
  captureLog(kCaptureLogDebug, "enumerateFrameInfo() called\n");
  std::vector<uint32> pixelFormats;
  for (uint32 index = 0;; ++index) {
    v4l2_fmtdesc description{};
    description.index = index;
    description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The loop ends at the first index the driver refuses, and unconvertible formats are dropped
    // so that no stream is offered that cannot reach RGB.
    if (!device.control(VIDIOC_ENUM_FMT, &description)) break;
    if (IsConvertiblePixelFormat(description.pixelformat)) {
      pixelFormats.push_back(description.pixelformat);
    }
  }
  // Uncompressed formats first, so that a size offered both ways is opened without decoding.
  std::stable_partition(pixelFormats.begin(), pixelFormats.end(),
                        [](uint32 fourcc) { return fourcc != V4L2_PIX_FMT_MJPEG; });
  std::vector<CaptureFormat> formats;
  for (uint32 fourcc : pixelFormats) EnumerateSizes(device, fourcc, formats);
  return formats;
}

}  // namespace

V4L2Context::V4L2Context(std::string deviceFolder) : mDeviceFolder(std::move(deviceFolder)) {}

std::unique_ptr<Context> V4L2Context::create(const std::string& deviceFolder) {
  auto context = std::make_unique<V4L2Context>(deviceFolder);
  context->enumerateDevices();
  return context;
}

bool V4L2Context::enumerateDevices() {
  captureLog(kCaptureLogDebug, "Enumerating devices\n");
  // Clearing first lets a repeated enumeration replace the device list instead of duplicating it.
  clearDevices();
  int32 number = 0;
  for (const auto& node : ListVideoNodes(mDeviceFolder)) {
    // The device is local, so its node closes at the end of each iteration, including on every
    // continue.
    V4L2Device device;
    if (!device.open(node.second)) continue;
    v4l2_capability capability{};
    if (!device.control(VIDIOC_QUERYCAP, &capability)) continue;
    // With V4L2_CAP_DEVICE_CAPS set, device_caps describes this node alone, while capabilities
    // covers the whole physical device.
    const uint32 caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0
                            ? capability.device_caps
                            : capability.capabilities;
    if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (caps & V4L2_CAP_STREAMING) == 0) continue;
    auto record = std::make_unique<V4L2DeviceInfo>();
    // One extra zero byte terminates the name even when the driver fills the whole card field.
    char card[sizeof(capability.card) + 1] = {};
    std::memcpy(card, capability.card, sizeof(capability.card));
    record->name = card;
    if (record->name.empty())
      captureLog(kCaptureLogError, "Could not generate device name for device!\n");
    record->path = node.second;
    record->fullName = record->name + " " + node.second;
    captureLog(kCaptureLogInfo, "     -> PATH %s\n", node.second.c_str());
    record->formats = EnumerateFormats(device);
    // number counts only accepted nodes, so the logged IDs stay consecutive even when nodes are
    // skipped.
    captureLog(kCaptureLogInfo, "ID %d -> %s\n", number++, record->name.c_str());
    addDevice(std::move(record));
  }
  if (getDeviceCount() == 0) captureLog(kCaptureLogInfo, "No devices found\n");
  return true;
}

std::unique_ptr<Stream> V4L2Context::createStream() { return std::make_unique<V4L2Stream>(); }

}  // namespace Capture
}  // namespace TALVIQ

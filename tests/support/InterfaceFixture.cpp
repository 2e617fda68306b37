/*
 * Sets up the interface tests: SetUp writes the sample image targets "poster" and "cover" into a
 * fresh temporary folder before creating the tracking handle, and NewCodes returns only the log
 * codes beyond the count already handed out in mSeen.
 */
#include "support/InterfaceFixture.h"

#include <algorithm>

#include "support/TestPaths.h"
#include "support/TrackingTestTargets.h"

namespace okaapi_test {

void InterfaceFixture::SetUp() {
  mData = MakeTempDir("interface");
  ASSERT_TRUE(WriteSampleImageTarget(mData, "poster", 1));
  ASSERT_TRUE(WriteSampleImageTarget(mData, "cover", 2));
  mTracking = std::make_unique<TALVIQ::TrackingFramework>();
}

void InterfaceFixture::TearDown() {
  mTracking.reset();
  std::filesystem::remove_all(mData);
}

bool InterfaceFixture::Initialize(const std::vector<std::string>& names) {
  mTracking->setTargetDataPath(mData.string());
  mTracking->setTargetNames(names);
  const bool initialized = mTracking->initialize();
  NewCodes();
  return initialized;
}

std::vector<std::uint32_t> InterfaceFixture::NewCodes() {
  const std::vector<std::uint32_t> codes = mLog.codes();
  // If the log holds fewer codes than mSeen, min makes the start equal the end, so the result is
  // empty instead of starting out of range.
  std::vector<std::uint32_t> fresh(codes.begin() + static_cast<std::ptrdiff_t>(std::min(mSeen, codes.size())), codes.end());
  mSeen = codes.size();
  return fresh;
}

}  // namespace okaapi_test

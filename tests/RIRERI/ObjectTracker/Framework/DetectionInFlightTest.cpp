// ctest-labels: threaded
#include "RIRERI/ObjectTracker/Framework/DetectionInFlight.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {
namespace OKAAPI_TEST_UNIT {

using RIRERI::DetectionInFlight;
using RIRERI::ElementID;

// Which frames a search of frame 10 with reach 4 holds up, and which it lets pass.
TEST(DetectionInFlightTest, HoldsUpOnlyTheFramesAtOrBeyondTheReach) {
  struct Case {
    OKAVision::int64 current;
    bool searching;
    bool waits;
  };
  for (const Case c : {Case{10, true, false}, Case{13, true, false}, Case{14, true, true},
                       Case{30, true, true}, Case{14, false, false}, Case{9, true, false}}) {
    SCOPED_TRACE(std::to_string(c.current) + (c.searching ? " searching" : " idle"));
    DetectionInFlight inFlight;
    inFlight.begin(ElementID::Frame(10), 4);
    if (!c.searching) inFlight.end();
    if (!c.waits) {
      EXPECT_FALSE(inFlight.waitWithinReach(ElementID::Frame(c.current)));
      continue;
    }
    // The search ends on another thread; the wait returns only after it.
    std::atomic<bool> ended{false};
    std::thread detector([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ended.store(true);
      inFlight.end();
    });
    EXPECT_TRUE(inFlight.waitWithinReach(ElementID::Frame(c.current)));
    EXPECT_TRUE(ended.load());
    EXPECT_FALSE(inFlight.searching());
    detector.join();
  }
}

// A reach widened while the search runs (the steps left need less) releases the waiting frame;
// a reach of 0 holds up even the searched frame itself.
TEST(DetectionInFlightTest, WidenedReachReleasesAndZeroReachHoldsUpTheSearchedFrame) {
  DetectionInFlight inFlight;
  inFlight.begin(ElementID::Frame(3), 1);
  std::atomic<bool> widened{false};
  std::thread detector([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    widened.store(true);
    inFlight.setReach(29);
  });
  EXPECT_TRUE(inFlight.waitWithinReach(ElementID::Frame(5)));
  EXPECT_TRUE(widened.load());
  EXPECT_TRUE(inFlight.searching());
  detector.join();
  EXPECT_FALSE(inFlight.waitWithinReach(ElementID::Frame(31)));

  inFlight.setReach(0);
  std::thread ender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    inFlight.end();
  });
  EXPECT_TRUE(inFlight.waitWithinReach(ElementID::Frame(3)));
  ender.join();
}

// Nothing holds up an invalid frame, and a reach or end while idle changes nothing.
TEST(DetectionInFlightTest, IdleAndInvalidFramesNeverWait) {
  DetectionInFlight inFlight;
  inFlight.setReach(0);
  inFlight.end();
  EXPECT_FALSE(inFlight.searching());
  EXPECT_FALSE(inFlight.waitWithinReach(ElementID::Frame(100)));
  inFlight.begin(ElementID::Frame(0), 0);
  EXPECT_FALSE(inFlight.waitWithinReach(ElementID()));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace

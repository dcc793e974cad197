// Holds a whole test program in the real-time lane (testsupport/RealTimeLane.h): its cases run on the main thread,
// which takes the lane before the first case, so every thread and program a case starts inherits it. Compiled into
// the programs whose cases keep time and judge it (quillet_test's SERIAL, cmake/Quillet.cmake).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "testsupport/RealTimeLane.h"

namespace {

class RealTimeLaneEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    lane_ = std::make_unique<testsupport::RealTimeLane>();
    if (!lane_->Held())
      std::printf("%s: the cases run in the normal class, where a busy machine can hold their time back\n",
                  lane_->Why().c_str());
  }
  void TearDown() override { lane_.reset(); }

 private:
  std::unique_ptr<testsupport::RealTimeLane> lane_;
};

testing::Environment* const kRealTimeLaneEnvironment = testing::AddGlobalTestEnvironment(new RealTimeLaneEnvironment);

}  // namespace

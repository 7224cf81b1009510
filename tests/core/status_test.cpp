/*
 * Checks Status, which holds a code and an optional detail; Describe returns the detail when there
 * is one and otherwise a name for the code. Also checks Expected<T>, which holds either a
 * move-only value or a failing Status. An ok Status given where a failure was due turns into
 * StatusCode::Failed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/status.h"

namespace {

// Both returns convert implicitly into Expected: the Status branch makes a failure, the unique_ptr
// branch a value.
Expected<std::unique_ptr<int>> MakeNumber(bool fail) {
  if (fail) return Status(StatusCode::NoSpace, "the disk filled at byte 12");
  return std::make_unique<int>(7);
}

TEST(Status, CarriesItsCodeAndDetail) {
  EXPECT_TRUE(Status().IsOk());
  EXPECT_STREQ(Status().Describe(), "success");
  const Status inUse(StatusCode::InUse);
  EXPECT_TRUE(inUse.Failed());
  EXPECT_TRUE(inUse == StatusCode::InUse);
  EXPECT_STREQ(inUse.Describe(), "in use");
  const Status full(StatusCode::NoSpace, "the disk filled at byte 12");
  EXPECT_STREQ(full.Describe(), "the disk filled at byte 12");
}

TEST(Expected, HoldsAValueOrTheReason) {
  Expected<std::unique_ptr<int>> good = MakeNumber(false);
  ASSERT_TRUE(good.IsOk());
  EXPECT_TRUE(good.GetStatus().IsOk());
  EXPECT_EQ(**good, 7);
  // Move construction carries the move-only value across; Take then moves it out to the caller.
  Expected<std::unique_ptr<int>> moved(std::move(good));
  std::unique_ptr<int> taken = moved.Take();
  EXPECT_EQ(*taken, 7);

  Expected<std::unique_ptr<int>> bad = MakeNumber(true);
  ASSERT_FALSE(bad.IsOk());
  EXPECT_TRUE(bad.GetStatus() == StatusCode::NoSpace);
  EXPECT_STREQ(bad.GetStatus().GetDetail(), "the disk filled at byte 12");
}

TEST(Expected, ASuccessGivenAsAFailureStillFails) {
  // A caller that passes an ok Status where a value was due must not yield
  // an Expected that claims to hold one.
  Expected<std::string> odd(Status{});
  EXPECT_FALSE(odd.IsOk());
  // The ok Status is replaced by StatusCode::Failed, so IsOk and the code agree.
  EXPECT_TRUE(odd.GetStatus() == StatusCode::Failed);
}

}  // namespace

#include "migrate/copy/index_claims.h"

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <stdexcept>

namespace {

constexpr std::nullopt_t none = std::nullopt;

TEST(IndexClaims, OneThreadClaimsEachNextIndexAhead) {
  StopSignal stop;
  IndexClaims claims({3, 1}, stop);
  EXPECT_EQ(claims.take(), 0u);
  EXPECT_EQ(claims.copies_at_once(), 1u);
  EXPECT_EQ(claims.take_ahead(), 1u);
  claims.written(true);
  EXPECT_EQ(claims.take_ahead(), 2u);
  claims.written(true);
  EXPECT_EQ(claims.take_ahead(), none);
  claims.written(false);
  EXPECT_EQ(claims.take(), none);
}

// Two indices, two threads: the first thread must not claim the second
// index ahead before the second thread has taken it.
TEST(IndexClaims, NothingIsClaimedAheadBeforeEveryThreadHasTakenItsFirst) {
  StopSignal stop;
  IndexClaims claims({2, 2}, stop);
  EXPECT_EQ(claims.take(), 0u);
  EXPECT_EQ(claims.take_ahead(), none);
  EXPECT_EQ(claims.take(), 1u);
  EXPECT_EQ(claims.copies_at_once(), 2u);
}

TEST(IndexClaims, NothingIsClaimedAheadWhileAThreadIsBetweenCopies) {
  StopSignal stop;
  IndexClaims claims({5, 2}, stop);
  EXPECT_EQ(claims.take(), 0u);          // thread A
  EXPECT_EQ(claims.take(), 1u);          // thread B
  EXPECT_EQ(claims.take_ahead(), 2u);    // B, while A copies
  claims.written(false);                 // A, nothing ahead: between copies
  claims.written(true);                  // B goes on with 2
  EXPECT_EQ(claims.take_ahead(), none);  // B: A takes the next one itself
  EXPECT_EQ(claims.take(), 3u);          // A
  EXPECT_EQ(claims.take_ahead(), 4u);    // A, while B copies
}

// A copy left alone may use the bulk streams of a run without --jobs.
TEST(IndexClaims, ACopyBegunWhenTheOtherThreadsAreDoneRunsAlone) {
  StopSignal stop;
  IndexClaims claims({3, 2}, stop);
  EXPECT_EQ(claims.take(), 0u);
  EXPECT_EQ(claims.take(), 1u);
  EXPECT_EQ(claims.take_ahead(), 2u);
  EXPECT_EQ(claims.copies_at_once(), 2u);
  claims.written(false);
  EXPECT_EQ(claims.take(), none);
  claims.written(true);
  EXPECT_EQ(claims.copies_at_once(), 1u);
}

TEST(IndexClaims, FewerIndicesThanThreadsLeftMeanFewerCopiesAtOnce) {
  StopSignal stop;
  IndexClaims claims({4, 3}, stop);
  EXPECT_EQ(claims.take(), 0u);
  EXPECT_EQ(claims.take(), 1u);
  EXPECT_EQ(claims.take(), 2u);
  EXPECT_EQ(claims.take_ahead(), 3u);
  EXPECT_EQ(claims.copies_at_once(), 3u);
  claims.written(false);
  claims.written(false);
  claims.written(true);
  EXPECT_EQ(claims.copies_at_once(), 1u);
}

TEST(IndexClaims, AStoppedRunHandsOutNothing) {
  StopSignal stop;
  IndexClaims claims({3, 2}, stop);
  EXPECT_EQ(claims.take(), 0u);
  stop.fail(std::make_exception_ptr(std::runtime_error("failed")));
  EXPECT_EQ(claims.take(), none);
  EXPECT_EQ(claims.take_ahead(), none);
}

}  // namespace

/*
 * Checks that a deferred value runs its callable on first call, keeps the result, and shares that
 * result with values derived from it. Captured counters show how often a callable ran, and
 * compared addresses show that the stored object is handed out rather than a copy.
 */
#include "quarl/functional/deferred.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quarl {
namespace {

TEST(Deferred, EvaluatesOnceAndReturnsTheStoredObject) {
  int runs = 0;
  Deferred<std::string> d([&] {
    ++runs;
    return std::string("value");
  });
  EXPECT_EQ(runs, 0);
  const std::string& first = d();
  const std::string& second = d();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(&first, &second);
  EXPECT_TRUE(d.evaluated());
}

TEST(Deferred, AFailureLeavesItUnevaluatedAndTheNextCallRetries) {
  int runs = 0;
  Deferred<int> d([&] {
    // Only the first run throws, so the three calls below give a throw, a fresh 7 and a cached 7:
    // two runs.
    if (++runs == 1) throw std::runtime_error("first");
    return 7;
  });
  EXPECT_THROW(d(), std::runtime_error);
  EXPECT_FALSE(d.evaluated());
  EXPECT_EQ(d(), 7);
  EXPECT_EQ(d(), 7);
  EXPECT_EQ(runs, 2);
}

TEST(Deferred, MapChainsRunEachLinkOnceAndCacheEveryLink) {
  int source_runs = 0, f_runs = 0, g_runs = 0;
  Deferred<int> d([&] { return ++source_runs, 2; });
  auto chained = d.map([&](const int& v) { return ++f_runs, v * 10; }).map([&](const int& v) {
    return ++g_runs, std::to_string(v);
  });
  EXPECT_EQ(chained(), "20");
  EXPECT_EQ(d(), 2);
  EXPECT_EQ(chained(), "20");
  // "20" needs all three callables (2, then 20, then the text), so a sum of 3 means one run each,
  // even with d() called in between.
  EXPECT_EQ(source_runs + f_runs + g_runs, 3);
}

TEST(Deferred, MapReceivesTheStoredObjectItself) {
  Deferred<std::string> d([] { return std::string("x"); });
  const std::string* seen = nullptr;
  // The trailing call forces evaluation; without it `seen` would stay null. The comma expression
  // records the address and yields 0 as the mapped value.
  d.map([&](const std::string& v) { return seen = &v, 0; })();
  EXPECT_EQ(seen, &d());
}

TEST(Deferred, ApplyEvaluatesTheFunctionFirst) {
  std::string order;
  Deferred<int> value([&]() -> int {
    order += "v";
    throw std::runtime_error("value");
  });
  Deferred<std::function<int(const int&)>> function([&]() -> std::function<int(const int&)> {
    order += "f";
    throw std::logic_error("function");
  });
  // Both callables throw, with unrelated types, so the type caught tells which ran first.
  EXPECT_THROW(value.apply(function)(), std::logic_error);
  EXPECT_EQ(order, "f");
  Deferred<std::function<int(const int&)>> doubler(
      [] { return std::function<int(const int&)>([](const int& v) { return 2 * v; }); });
  EXPECT_EQ(Deferred<int>::pure(21).apply(doubler)(), 42);
}

TEST(Deferred, PureJoinAndBind) {
  EXPECT_EQ(Deferred<int>::pure(5)(), 5);
  Deferred<Deferred<int>> nested([] { return Deferred<int>::pure(9); });
  EXPECT_EQ(Deferred<int>::join(nested)(), 9);
  // The function itself returns a Deferred, and bind flattens it: 3 becomes pure(4), and one call
  // gives 4.
  auto bound = Deferred<int>::pure(3).bind([](const int& v) { return Deferred<int>::pure(v + 1); });
  EXPECT_EQ(bound(), 4);
}

}  // namespace
}  // namespace quarl

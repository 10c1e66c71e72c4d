// rate_budget.h: token buckets by key, for calls that carry no token. Tor hides who calls, so a
// budget is kept per thing a call acts on (a username, a device, a mailbox) rather than per
// caller: a flood aimed at one thing cannot use up the budget of any other.
#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>

namespace halyx {

class RateBudget {
 public:
  // `perMinute` calls a minute per key, at most one minute's worth at once; at most `maxKeys`
  // keys are tracked, so the memory stays bounded.
  RateBudget(int perMinute, std::size_t maxKeys);

  // Takes one call from the key's bucket at `now` (milliseconds); false when it is empty, or
  // when a new key finds every tracked bucket still in use.
  bool take(const std::string& key, std::int64_t now);

 private:
  struct Bucket {
    double tokens = 0;
    std::int64_t at = 0;
  };
  double refilled(const Bucket& bucket, std::int64_t now) const;

  const double perMinute_;
  const std::size_t maxKeys_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
  std::int64_t lastSweep_ = std::numeric_limits<std::int64_t>::min() / 2;
};

}  // namespace halyx

// rate_budget.cpp: refilling, taking from and forgetting token buckets.
#include "server/common/rate_budget.h"

#include <algorithm>

namespace halyx {

RateBudget::RateBudget(int perMinute, std::size_t maxKeys) : perMinute_(perMinute), maxKeys_(maxKeys) {}

double RateBudget::refilled(const Bucket& bucket, std::int64_t now) const {
  if (now <= bucket.at) return bucket.tokens;
  return std::min(perMinute_, bucket.tokens + perMinute_ * static_cast<double>(now - bucket.at) / 60000.0);
}

bool RateBudget::take(const std::string& key, std::int64_t now) {
  std::lock_guard lock(mutex_);
  auto found = buckets_.find(key);
  if (found == buckets_.end()) {
    // A full bucket is the same as none: those are forgotten to make room, at most once a
    // second, so that a caller who keeps every bucket busy cannot make each call pay for a sweep.
    if (buckets_.size() >= maxKeys_ && now >= lastSweep_ + 1000) {
      lastSweep_ = now;
      std::erase_if(buckets_, [this, now](const auto& entry) { return refilled(entry.second, now) >= perMinute_; });
    }
    if (buckets_.size() >= maxKeys_) return false;
    found = buckets_.emplace(key, Bucket{perMinute_, now}).first;
  }
  Bucket& bucket = found->second;
  bucket.tokens = refilled(bucket, now);
  bucket.at = std::max(bucket.at, now);
  if (bucket.tokens < 1) return false;
  bucket.tokens -= 1;
  return true;
}

}  // namespace halyx

// What a check of the store reports: one line a fault found, up to a bound.
#pragma once

namespace hivekit::store {

// The most lines a check reports: past them, a damaged store's report would
// only grow, not say more.
inline constexpr int kMostFindings = 100;

}  // namespace hivekit::store

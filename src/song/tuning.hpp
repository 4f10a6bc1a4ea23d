#pragma once

// A tuning: the frequency ratios of the steps of one period, and the period's own ratio.

#include "base/result.hpp"
#include "document/rename_map.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tunelet::song {

struct Tuning {
    // Step ratios relative to step 0; never empty once parsed.
    std::vector<float> ratios;
    float period = 2.0f;

    bool operator==(const Tuning &) const = default;

    // max(steps, 1) equal divisions of the period 2. Callers bound `steps`: the ratios are
    // allocated in full.
    static Tuning equal(std::uint64_t steps);

    // Refers to no other item.
    void rename_references(const document::RenameMap &) {}
};

// The largest step count an "equal" line may ask for. Real equal temperaments stop in the low
// thousands; the bound keeps a short line from allocating without limit.
inline constexpr std::uint64_t k_max_equal_steps = 65536;

} // namespace tunelet::song

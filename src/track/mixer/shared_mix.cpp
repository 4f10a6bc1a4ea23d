/*
 * Builds the shared atomic block from the plan's first volumes and range-checks later writes to
 * the target volumes.
 */
#include "track/mixer/shared_mix.hpp"

namespace tunelet::track::mixer {

SharedMix::SharedMix(std::span<const float> target_volumes, float master_volume)
    : target_volumes_(std::make_unique<std::atomic<float>[]>(target_volumes.size())),
      target_volume_count_(target_volumes.size()), master_volume_(master_volume) {
    for (std::size_t i = 0; i < target_volumes.size(); ++i) {
        target_volumes_[i].store(target_volumes[i], std::memory_order_relaxed);
    }
}

bool SharedMix::set_target_volume(std::size_t index, float volume) {
    // The array is sized once by the constructor, so any index at or past the initial span's
    // length is refused rather than written.
    if (index >= target_volume_count_) {
        return false;
    }
    target_volumes_[index].store(volume, std::memory_order_relaxed);
    return true;
}

} // namespace tunelet::track::mixer

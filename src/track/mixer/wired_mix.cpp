/*
 * Builds one mix from a plan: the shared atomics, the two channels, and the mix that owns both
 * receivers, handing the senders and shared block back to the caller.
 */
#include "track/mixer/wired_mix.hpp"

#include <utility>

namespace tunelet::track::mixer {

WiredMix wire_mix(MixPlan plan) {
    auto shared = std::make_shared<SharedMix>(plan.target_volumes, plan.master_volume);
    // Set before the mix is built, so the mix never starts with hold off by default.
    shared->set_hold(plan.hold);
    auto channels = MixChannels::make(plan.stinger_capacity);
    auto mix = std::make_unique<MasterMix>(
        std::move(plan.layers), shared, plan.start_frame, plan.loop_region, plan.handoff_at,
        std::move(channels.stingers.receiver), std::move(channels.next.receiver));
    return WiredMix{std::move(mix), std::move(shared), std::move(channels.stingers.sender),
                    std::move(channels.next.sender)};
}

} // namespace tunelet::track::mixer

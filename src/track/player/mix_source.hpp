#pragma once

// A song's master mix as the output's frame source: the one place where the output, which knows
// only frames, meets the mix.

#include "system/frame_source.hpp"
#include "track/mixer/master_mix.hpp"

#include <memory>

namespace tunelet::track::player {

class MixSource final : public system::FrameSource {
public:
    // control thread. `mix` must not be null.
    explicit MixSource(std::unique_ptr<mixer::MasterMix> mix) : mix_(std::move(mix)) {}

    // audio thread
    std::size_t render(std::span<float> out) override { return mix_->pull(out); }
    // audio thread
    void seek(double seconds) override { mix_->seek(seconds); }

private:
    std::unique_ptr<mixer::MasterMix> mix_;
};

} // namespace tunelet::track::player

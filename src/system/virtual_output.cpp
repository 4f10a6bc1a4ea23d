/*
 * Runs a synchronous `PlaybackEngine` at 44,100 Hz in 512-frame blocks that the caller drives
 * through `pull`, with the engine's queue reported as the playing sources.
 */
#include "system/virtual_output.hpp"

namespace tunelet::system {
namespace {

constexpr std::size_t k_block_frames = 512;

} // namespace

VirtualOutput::VirtualOutput(std::uint32_t latency_frames)
    : engine_(std::make_shared<PlaybackEngine>(EngineSettings{
          base::k_sample_rate, k_block_frames, k_seek_timeout, /*synchronous=*/true})),
      latency_frames_(latency_frames) {}

VirtualOutput::~VirtualOutput() {
    // Shuts the engine down, since handles may still share it.
    engine_->shut_down();
}

void VirtualOutput::pull(std::span<float> out) {
    engine_->render(out);
}

std::size_t VirtualOutput::playing_sources() const {
    return engine_->queued();
}

} // namespace tunelet::system

// The mix with a control thread and an audio thread at work at once. Run these under
// ThreadSanitizer (-DTUNELET_SANITIZE=thread) as well: they are how the channels and the shared
// block are checked for races.

#include "track/mixer/master_mix.hpp"

#include "track/mixer/mix_rig.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>
#include <vector>

namespace tunelet::track::mixer {
namespace {

using mix_test::layer;
using mix_test::make_rig;
using mix_test::MixSetup;

// Waits for `done` while the other thread works; gives up (and fails) only after a very long
// time, so that a fault shows as a failure and not as a hung suite.
template <class Done> bool eventually(Done done) {
    for (std::uint64_t i = 0; i < 200'000'000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::yield();
    }
    return false;
}

// Pulls the mix on its own thread until told to stop, alternating blocks and single frames,
// and counts samples that are out of range.
class AudioThread {
public:
    // `after_block` runs on the audio thread after each block.
    explicit AudioThread(MasterMix &mix, std::function<void(MasterMix &)> after_block = {})
        : after_block_(std::move(after_block)), thread_([this, &mix] {
              std::vector<float> block(2 * 61);
              while (!stop_.load(std::memory_order_acquire)) {
                  const std::size_t got = mix.pull(block);
                  check(std::span(block).first(got));
                  float frame[2];
                  check(std::span(frame, 2 * mix.pull(frame)));
                  if (after_block_) {
                      after_block_(mix);
                  }
              }
          }) {}
    ~AudioThread() { stop(); }

    void stop() {
        stop_.store(true, std::memory_order_release);
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Read after stop().
    std::size_t bad_samples() const { return bad_; }
    std::size_t samples() const { return samples_; }

private:
    void check(std::span<const float> samples) {
        for (float v : samples) {
            bad_ += (std::isnan(v) || std::fabs(v) > 1.0f) ? 1 : 0;
        }
        samples_ += samples.size();
    }

    std::function<void(MasterMix &)> after_block_;
    std::atomic<bool> stop_{false};
    std::size_t bad_ = 0;
    std::size_t samples_ = 0;
    std::thread thread_;
};

TEST(MixThreads, StingersAndVolumesWhileAnotherThreadPulls) {
    std::vector<MixerLayer> layers;
    for (int i = 0; i < 3; ++i) {
        layers.push_back(layer(std::vector<float>(2 * (100 + 37 * i), 0.1f * (i + 1)), 0));
    }
    auto rig = make_rig(MixSetup().with_layers(std::move(layers)).with_stinger_capacity(8));
    MasterMix &mix = *rig.mix;

    // A small capacity, so that the full path is taken and recovered from as well.
    constexpr std::size_t k_stingers = 2000;
    {
        AudioThread audio(mix);
        std::thread control([&] {
            for (std::size_t i = 0; i < k_stingers; ++i) {
                PendingStinger stinger{std::vector<float>(2 * (1 + i % 7), 0.25f),
                                       rig.shared->frames() + i % 5};
                for (;;) {
                    auto sent = rig.stinger_tx.send(std::move(stinger));
                    if (sent) {
                        break;
                    }
                    // Full: the audio thread has not finished enough of them yet.
                    ASSERT_EQ(sent.error().failure, SendFailure::full);
                    stinger = std::move(sent.error().value);
                    std::this_thread::yield();
                }
                rig.shared->set_target_volume(i % 3, static_cast<float>(i % 10) / 10.0f);
                rig.shared->set_master_volume(0.5f + static_cast<float>(i % 4) * 0.5f);
            }
            // Every buffer comes back once its stinger has played.
            EXPECT_TRUE(eventually([&] {
                rig.stinger_tx.reclaim();
                return rig.stinger_tx.in_flight() == 0;
            }));
        });
        control.join();
        audio.stop();
        EXPECT_EQ(audio.bad_samples(), 0u);
        EXPECT_GT(audio.samples(), 0u);
    }
    EXPECT_TRUE(mix.stingers().empty());
    EXPECT_TRUE(rig.stinger_tx.is_connected());
}

TEST(MixThreads, HandoffWhileAnotherThreadPulls) {
    auto a = make_rig(MixSetup()
                          .with_layers({layer(std::vector<float>(2 * 1000, 0.25f))})
                          .with_handoff(500)
                          .with_hold());
    auto b = make_rig(MixSetup().with_layers({layer({0.5f, 0.5f}, 0)}));
    MasterMix &mix = *a.mix;

    std::atomic<std::uint64_t> switched_at{0};
    {
        // The replaced mix stops counting at the frame where the next one took over.
        AudioThread audio(mix, [&](MasterMix &m) {
            if (m.shared() == b.shared && switched_at.load(std::memory_order_relaxed) == 0) {
                switched_at.store(a.shared->frames(), std::memory_order_relaxed);
            }
        });
        std::thread control([&] {
            ASSERT_TRUE(eventually([&] { return a.shared->frames() >= 200; }));
            ASSERT_TRUE(a.mix_tx.send(std::move(b.mix)));
            // The switch shows on the control side as the old channels closing.
            ASSERT_TRUE(eventually([&] { return !a.stinger_tx.is_connected(); }));
            EXPECT_FALSE(a.mix_tx.is_connected());
            EXPECT_TRUE(b.stinger_tx.send({{0.125f, 0.125f}, b.shared->frames()}));
            // The replaced mix comes back to be freed here.
            EXPECT_TRUE(eventually([&] {
                b.mix_tx.reclaim();
                return a.shared.use_count() == 1;
            }));
            EXPECT_TRUE(eventually([&] {
                b.stinger_tx.reclaim();
                return b.stinger_tx.in_flight() == 0;
            }));
        });
        control.join();
        audio.stop();
        EXPECT_EQ(audio.bad_samples(), 0u);
    }
    // The first song played up to its handoff frame at least.
    EXPECT_GE(switched_at.load(std::memory_order_relaxed), 500u);
    EXPECT_EQ(mix.shared(), b.shared);
}

} // namespace
} // namespace tunelet::track::mixer

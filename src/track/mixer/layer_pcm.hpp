#pragma once

// A layer's rendered PCM as the mix reads it. A layer may still be rendering while its song
// plays: the renderer writes the buffer (allocated once at its final size) from the front and
// publishes how far it is final; the mix reads only below that point. A whole buffer is final
// from the start.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tunelet::track::mixer {

// The storage the renderer writes and the mix reads, shared by reference count between them.
class PcmStore {
public:
    // control thread. `samples` zeroed values, none final yet. The zeroes come from the
    // allocator (fresh pages for a large buffer), so a buffer of minutes costs nothing until it
    // is written. Throws std::bad_alloc.
    static std::shared_ptr<PcmStore> zeroed(std::uint64_t samples);
    // control thread. A buffer that is final as a whole.
    static std::shared_ptr<PcmStore> whole(std::vector<float> samples);

    PcmStore(const PcmStore &) = delete;
    PcmStore &operator=(const PcmStore &) = delete;
    ~PcmStore();

    // any thread
    float *data() { return data_; }
    const float *data() const { return data_; }
    std::uint64_t size() const { return size_; }

    // any thread: the values below this index are final, and visible to whoever read it.
    std::uint64_t ready() const { return ready_.load(std::memory_order_acquire); }
    // renderer: everything written below `samples` (at most the size) is final.
    void publish(std::uint64_t samples) { ready_.store(samples, std::memory_order_release); }

private:
    PcmStore() = default;

    std::vector<float> vector_;
    float *block_ = nullptr; // from calloc, when not held in the vector
    float *data_ = nullptr;
    std::uint64_t size_ = 0;
    std::atomic<std::uint64_t> ready_{0};
};

// What a mix layer holds: a store, or nothing (an empty layer).
class LayerPcm {
public:
    LayerPcm() = default;
    // A whole buffer (implicit, so that a finished render reads as one).
    LayerPcm(std::vector<float> samples) // NOLINT(google-explicit-constructor)
        : store_(PcmStore::whole(std::move(samples))) {}
    explicit LayerPcm(std::shared_ptr<PcmStore> store) : store_(std::move(store)) {}

    // any thread
    const float *data() const { return store_ ? store_->data() : nullptr; }
    std::uint64_t size() const { return store_ ? store_->size() : 0; }
    bool empty() const { return size() == 0; }
    std::uint64_t ready() const { return store_ ? store_->ready() : 0; }
    const std::shared_ptr<PcmStore> &store() const { return store_; }

private:
    std::shared_ptr<PcmStore> store_;
};

} // namespace tunelet::track::mixer

/*
 * Builds `PcmStore`s two ways: `zeroed` takes a calloc block that starts with nothing final, and
 * `whole` adopts a vector and marks all of it final; the destructor frees the calloc block.
 */
#include "track/mixer/layer_pcm.hpp"

#include <new>

namespace tunelet::track::mixer {

std::shared_ptr<PcmStore> PcmStore::zeroed(std::uint64_t samples) {
    std::shared_ptr<PcmStore> store(new PcmStore);
    if (samples > 0) {
        // Rejects counts whose byte size would overflow `size_t` before they reach calloc.
        if (samples > SIZE_MAX / sizeof(float)) {
            throw std::bad_alloc();
        }
        void *block = std::calloc(static_cast<std::size_t>(samples), sizeof(float));
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        store->block_ = static_cast<float *>(block);
        store->data_ = store->block_;
    }
    store->size_ = samples;
    return store;
}

std::shared_ptr<PcmStore> PcmStore::whole(std::vector<float> samples) {
    std::shared_ptr<PcmStore> store(new PcmStore);
    store->vector_ = std::move(samples);
    store->data_ = store->vector_.data();
    store->size_ = store->vector_.size();
    // Relaxed is enough here: no other thread holds the store yet.
    store->ready_.store(store->size_, std::memory_order_relaxed);
    return store;
}

PcmStore::~PcmStore() {
    // `block_` stays null for a `whole` store, and freeing null does nothing.
    std::free(block_);
}

} // namespace tunelet::track::mixer

#include "track/mixer/channels.hpp"

#include "base/spsc_ring.hpp"
#include "track/mixer/master_mix.hpp"

#include <atomic>
#include <utility>

namespace tunelet::track::mixer {

namespace detail {

// A storage's `closed` is set once its mix is replaced or dropped. One flag serves both
// channels of a mix, so that they close in one step: no sender ever sees one of them closed and
// the other open.

struct StingerStorage {
    StingerStorage(std::size_t capacity, ClosedFlag closed_flag)
        : incoming(capacity), spent(capacity), closed(std::move(closed_flag)) {}

    base::SpscRing<PendingStinger> incoming;
    base::SpscRing<std::vector<float>> spent;
    ClosedFlag closed;
};

struct NextMixStorage {
    // The way back holds at most one mix: the one this channel's mix replaced.
    NextMixStorage(std::size_t capacity, ClosedFlag closed_flag)
        : incoming(capacity), replaced(1), closed(std::move(closed_flag)) {}

    base::SpscRing<std::unique_ptr<MasterMix>> incoming;
    base::SpscRing<std::unique_ptr<MasterMix>> replaced;
    ClosedFlag closed;
};

} // namespace detail

namespace {

template <class Storage> bool is_open(const std::shared_ptr<Storage> &storage) {
    return storage && !storage->closed->load(std::memory_order_acquire);
}

template <class Storage> void close_storage(const std::shared_ptr<Storage> &storage) {
    if (storage) {
        storage->closed->store(true, std::memory_order_release);
    }
}

} // namespace

// --- stinger channel ---------------------------------------------------------------------

namespace {

detail::ClosedFlag new_closed_flag() {
    return std::make_shared<std::atomic<bool>>(false);
}

} // namespace

StingerChannel StingerChannel::make(std::size_t capacity) {
    return make(capacity, new_closed_flag());
}

StingerChannel StingerChannel::make(std::size_t capacity, detail::ClosedFlag closed) {
    auto storage = std::make_shared<detail::StingerStorage>(capacity, std::move(closed));
    return StingerChannel{StingerSender(storage), StingerReceiver(storage)};
}

StingerSender::StingerSender(std::shared_ptr<detail::StingerStorage> storage)
    : storage_(std::move(storage)) {}

StingerSender &StingerSender::operator=(StingerSender &&other) noexcept {
    StingerSender taken(std::move(other));
    std::swap(storage_, taken.storage_);
    std::swap(sent_, taken.sent_);
    std::swap(returned_, taken.returned_);
    return *this;
}

StingerSender::~StingerSender() {
    reclaim();
}

Result<void, SendError<PendingStinger>> StingerSender::send(PendingStinger stinger) {
    if (!is_open(storage_)) {
        return unexpected(SendError<PendingStinger>{SendFailure::disconnected, std::move(stinger)});
    }
    if (sent_ - returned_ >= capacity()) {
        reclaim();
    }
    // In flight below the capacity means the incoming ring has room as well.
    if (sent_ - returned_ >= capacity() || !storage_->incoming.try_push(stinger)) {
        return unexpected(SendError<PendingStinger>{SendFailure::full, std::move(stinger)});
    }
    ++sent_;
    return {};
}

std::optional<std::vector<float>> StingerSender::take_spent() {
    if (!storage_) {
        return std::nullopt;
    }
    auto samples = storage_->spent.try_pop();
    if (samples) {
        ++returned_;
    }
    return samples;
}

void StingerSender::reclaim() {
    while (take_spent()) {
    }
}

bool StingerSender::is_connected() const {
    return is_open(storage_);
}

std::size_t StingerSender::capacity() const {
    return storage_ ? storage_->incoming.capacity() : 0;
}

StingerReceiver::StingerReceiver(std::shared_ptr<detail::StingerStorage> storage)
    : storage_(std::move(storage)) {}

StingerReceiver &StingerReceiver::operator=(StingerReceiver &&other) noexcept {
    StingerReceiver taken(std::move(other));
    swap(taken);
    return *this;
}

StingerReceiver::~StingerReceiver() {
    close();
}

std::optional<PendingStinger> StingerReceiver::try_receive() {
    return storage_ ? storage_->incoming.try_pop() : std::nullopt;
}

void StingerReceiver::give_back(std::vector<float> &samples) {
    // Cannot fail: every buffer coming back holds one of the sender's in-flight credits, and the
    // return ring has one slot per credit.
    storage_->spent.try_push(samples);
}

void StingerReceiver::close() {
    close_storage(storage_);
}

std::size_t StingerReceiver::capacity() const {
    return storage_ ? storage_->incoming.capacity() : 0;
}

// --- next-mix channel --------------------------------------------------------------------

NextMixChannel NextMixChannel::make(std::size_t capacity) {
    return make(capacity, new_closed_flag());
}

NextMixChannel NextMixChannel::make(std::size_t capacity, detail::ClosedFlag closed) {
    auto storage = std::make_shared<detail::NextMixStorage>(capacity, std::move(closed));
    return NextMixChannel{NextMixSender(storage), NextMixReceiver(storage)};
}

NextMixSender::NextMixSender(std::shared_ptr<detail::NextMixStorage> storage)
    : storage_(std::move(storage)) {}

NextMixSender &NextMixSender::operator=(NextMixSender &&other) noexcept {
    NextMixSender taken(std::move(other));
    std::swap(storage_, taken.storage_);
    return *this;
}

NextMixSender::~NextMixSender() {
    reclaim();
}

Result<void, SendError<std::unique_ptr<MasterMix>>>
NextMixSender::send(std::unique_ptr<MasterMix> mix) {
    using Error = SendError<std::unique_ptr<MasterMix>>;
    if (!mix) {
        return {};
    }
    if (!is_open(storage_)) {
        return unexpected(Error{SendFailure::disconnected, std::move(mix)});
    }
    if (!storage_->incoming.try_push(mix)) {
        return unexpected(Error{SendFailure::full, std::move(mix)});
    }
    return {};
}

void NextMixSender::reclaim() {
    if (storage_) {
        while (storage_->replaced.try_pop()) {
        }
    }
}

bool NextMixSender::is_connected() const {
    return is_open(storage_);
}

NextMixReceiver::NextMixReceiver(std::shared_ptr<detail::NextMixStorage> storage)
    : storage_(std::move(storage)) {}

NextMixReceiver &NextMixReceiver::operator=(NextMixReceiver &&other) noexcept {
    NextMixReceiver taken(std::move(other));
    swap(taken);
    return *this;
}

NextMixReceiver::~NextMixReceiver() {
    close();
}

std::unique_ptr<MasterMix> NextMixReceiver::try_receive() {
    if (!storage_) {
        return nullptr;
    }
    auto mix = storage_->incoming.try_pop();
    return mix ? std::move(*mix) : nullptr;
}

void NextMixReceiver::give_back(std::unique_ptr<MasterMix> &replaced) {
    // A mix takes over at most once, so its way back always has room. Only a mix built from a
    // moved-from receiver has no way back at all; leaking what it replaced is then the lesser
    // harm, since freeing it here would free a whole song's buffers on the audio thread.
    if (!storage_ || !storage_->replaced.try_push(replaced)) {
        static_cast<void>(replaced.release());
    }
}

void NextMixReceiver::close() {
    close_storage(storage_);
}

// --- both channels of a mix ----------------------------------------------------------------

MixChannels MixChannels::make(std::size_t stinger_capacity) {
    detail::ClosedFlag closed = new_closed_flag();
    return MixChannels{StingerChannel::make(stinger_capacity, closed),
                       NextMixChannel::make(k_next_mix_capacity, closed)};
}

} // namespace tunelet::track::mixer

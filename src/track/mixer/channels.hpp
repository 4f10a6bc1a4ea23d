#pragma once

// The two channels from the control side into a running mix, each with a way back so that the
// audio thread never frees memory:
//
// - The stinger channel carries `PendingStinger`s in; the buffers of finished stingers come
//   back to the sender. The sender keeps at most `capacity` stingers in flight (sent and not yet
//   taken back), which is exactly what the mix reserves room for, so taking a stinger in never
//   allocates and handing a buffer back never finds the return ring full. A send beyond that
//   fails with `SendFailure::full` and hands the stinger back to the caller; 64 stingers
//   sounding or waiting at once is far beyond what a song asks for.
// - The next-mix channel carries a heap-allocated `MasterMix` in. When the audio thread switches
//   to it, the mix it replaced goes back through the *new* mix's own next-mix channel (the one
//   whose sender the control side keeps for the new song), to be freed by that sender's
//   `reclaim`. A mix is replaced at most once, so that way back never overflows. Sending more
//   mixes than the capacity (4) without the audio thread taking them fails with `full`.
//
// When a mix is replaced, its two receivers are closed (in one step when the channels were made
// together by `MixChannels::make`): later sends fail with
// `SendFailure::disconnected` and hand the value back (a stinger can then be re-sent to the
// mix that took over). Dropping a receiver closes it as well.
//
// Both ends share one storage block by reference count. Receivers live inside a mix, and a mix
// is only ever destroyed off the audio thread (a replaced one comes back as described), so the
// last reference never drops on the audio thread through this module.

#include "base/result.hpp"
#include "track/mixer/mixer_layer.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tunelet::track::mixer {

class MasterMix;

inline constexpr std::size_t k_stinger_capacity = 64;
inline constexpr std::size_t k_next_mix_capacity = 4;

enum class SendFailure {
    // Too many values in flight: the audio side has not taken (or given back) enough yet.
    full,
    // The receiving mix has been replaced or dropped.
    disconnected,
};

template <class T> struct SendError {
    SendFailure failure;
    // The value that was not sent, handed back to the caller.
    T value;
};

namespace detail {
struct StingerStorage;
struct NextMixStorage;
using ClosedFlag = std::shared_ptr<std::atomic<bool>>;
} // namespace detail

class StingerSender {
public:
    // control thread. Dropping or replacing a sender frees what has come back to it.
    StingerSender(StingerSender &&) noexcept = default;
    StingerSender &operator=(StingerSender &&other) noexcept;
    ~StingerSender();

    // control thread
    Result<void, SendError<PendingStinger>> send(PendingStinger stinger);
    // control thread. One buffer of a finished stinger, for reuse; nothing when none is back.
    std::optional<std::vector<float>> take_spent();
    // control thread. Frees every buffer that has come back.
    void reclaim();
    // control thread. False once the receiving mix has been replaced or dropped.
    bool is_connected() const;
    // control thread. Stingers sent whose buffers have not been taken back yet.
    std::size_t in_flight() const { return static_cast<std::size_t>(sent_ - returned_); }
    // any thread
    std::size_t capacity() const;

private:
    friend struct StingerChannel;
    explicit StingerSender(std::shared_ptr<detail::StingerStorage> storage);

    std::shared_ptr<detail::StingerStorage> storage_;
    // Both counted here, on the control thread: their difference is the number in flight.
    std::uint64_t sent_ = 0;
    std::uint64_t returned_ = 0;
};

class StingerReceiver {
public:
    // control thread: a receiver is built and freed with its mix. Dropping one closes it.
    StingerReceiver(StingerReceiver &&) noexcept = default;
    StingerReceiver &operator=(StingerReceiver &&other) noexcept;
    ~StingerReceiver();
    // audio thread (or wherever the mixes holding them are)
    void swap(StingerReceiver &other) noexcept { storage_.swap(other.storage_); }

    // audio thread
    std::optional<PendingStinger> try_receive();
    // audio thread. `samples` is left empty.
    void give_back(std::vector<float> &samples);
    // audio thread
    void close();
    // any thread
    std::size_t capacity() const;

private:
    friend struct StingerChannel;
    explicit StingerReceiver(std::shared_ptr<detail::StingerStorage> storage);

    std::shared_ptr<detail::StingerStorage> storage_;
};

struct StingerChannel {
    // control thread. The capacity is rounded up to a power of two.
    static StingerChannel make(std::size_t capacity = k_stinger_capacity);
    // control thread. Closes together with every channel sharing `closed`.
    static StingerChannel make(std::size_t capacity, detail::ClosedFlag closed);

    StingerSender sender;
    StingerReceiver receiver;
};

class NextMixSender {
public:
    // control thread. Dropping or replacing a sender frees what has come back to it.
    NextMixSender(NextMixSender &&) noexcept = default;
    NextMixSender &operator=(NextMixSender &&other) noexcept;
    ~NextMixSender();

    // control thread. Sending nothing (a null pointer) succeeds and does nothing.
    Result<void, SendError<std::unique_ptr<MasterMix>>> send(std::unique_ptr<MasterMix> mix);
    // control thread. Frees the mix that this channel's mix replaced, once it has come back.
    void reclaim();
    // control thread. False once the receiving mix has been replaced or dropped.
    bool is_connected() const;

private:
    friend struct NextMixChannel;
    explicit NextMixSender(std::shared_ptr<detail::NextMixStorage> storage);

    std::shared_ptr<detail::NextMixStorage> storage_;
};

class NextMixReceiver {
public:
    // control thread: a receiver is built and freed with its mix. Dropping one closes it.
    NextMixReceiver(NextMixReceiver &&) noexcept = default;
    NextMixReceiver &operator=(NextMixReceiver &&other) noexcept;
    ~NextMixReceiver();
    // audio thread (or wherever the mixes holding them are)
    void swap(NextMixReceiver &other) noexcept { storage_.swap(other.storage_); }

    // audio thread. Null when nothing has arrived.
    std::unique_ptr<MasterMix> try_receive();
    // audio thread. Hands the mix that this receiver's mix replaced back to the control side.
    void give_back(std::unique_ptr<MasterMix> &replaced);
    // audio thread
    void close();

private:
    friend struct NextMixChannel;
    explicit NextMixReceiver(std::shared_ptr<detail::NextMixStorage> storage);

    std::shared_ptr<detail::NextMixStorage> storage_;
};

struct NextMixChannel {
    // control thread. The capacity is rounded up to a power of two.
    static NextMixChannel make(std::size_t capacity = k_next_mix_capacity);
    // control thread. Closes together with every channel sharing `closed`.
    static NextMixChannel make(std::size_t capacity, detail::ClosedFlag closed);

    NextMixSender sender;
    NextMixReceiver receiver;
};

// The two channels of one mix. They close in one step when the mix is replaced or dropped, so
// the control side never sees the mix half gone.
struct MixChannels {
    // control thread
    static MixChannels make(std::size_t stinger_capacity = k_stinger_capacity);

    StingerChannel stingers;
    NextMixChannel next;
};

} // namespace tunelet::track::mixer

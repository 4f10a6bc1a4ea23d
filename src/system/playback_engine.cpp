/*
 * Implements both sides of the engine. The control thread makes handles and source nodes and
 * passes them to the audio thread through SPSC rings: connects_ carries handles, and each handle's
 * commands_ carries append, stop and seek. It frees them once the audio side sets their released
 * flags. On the audio thread, render cuts the output into blocks of at most block_frames, runs
 * apply_controls, then mix sums the render of every audible handle. A handle writes its sources
 * straight out when their rate equals a 44,100 Hz device's, and otherwise goes through its rate
 * converter. shut_down gives everything back, and the control side then frees it all.
 */
#include "system/playback_engine.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace tunelet::system {
namespace {

// Commands a handle holds for the audio side before further ones wait on the control side.
constexpr std::size_t k_command_capacity = 64;

// The source's declared rate times the speed factor, never below 1 Hz (nor not-a-number).
double source_rate(float factor) {
    // Example: factor 0.5 gives 22,050 Hz. A factor of 0 or below gives 1.0, and so does
    // not-a-number, because every comparison with it is false.
    const double rate = static_cast<double>(base::k_sample_rate) * static_cast<double>(factor);
    return rate >= 1.0 ? rate : 1.0;
}

} // namespace

namespace detail {

// scratch_ holds one block of stereo values for the handles that mix after the first, and history_
// holds k_history_frames stereo frames for priming the converter.
HandleState::HandleState(PlaybackEngine &engine)
    : engine_(engine), commands_(k_command_capacity), scratch_(2 * engine.settings().block_frames),
      history_(2 * RateConverter::k_history_frames) {}

HandleState::~HandleState() = default;

// The converter is made here rather than in the constructor because create takes *this as its
// FrameFeed. connect calls init before the handle reaches the audio side.
Result<void, std::string> HandleState::init() {
    auto converter = RateConverter::create(*this, engine_.settings().block_frames,
                                           engine_.settings().device_rate);
    if (!converter) {
        return unexpected(std::move(converter).error());
    }
    converter_ = std::move(converter).value();
    return {};
}

// --- control side ---

void HandleState::append(std::unique_ptr<FrameSource> source) {
    // Once the engine has stopped, no audio side will ever release the source, so it is destroyed
    // on the control thread.
    if (!source || !engine_.running()) {
        // Nothing plays it any more: the source is dropped here and now.
        return;
    }
    auto node = std::make_unique<SourceNode>();
    node->source = std::move(source);
    // The counts go up before the command is sent, so the audio side, which lowers them when the
    // source ends, can never lower them first and wrap the unsigned count.
    queued_.fetch_add(1, std::memory_order_acq_rel);
    engine_.queued_.fetch_add(1, std::memory_order_acq_rel);
    submit({Command::Kind::append, node.get(), 0.0, 0});
    // nodes_ keeps ownership, so the raw pointer in the command stays valid until reclaim_sources
    // sees the node's released flag.
    nodes_.push_back(std::move(node));
}

void HandleState::stop() {
    submit({Command::Kind::stop, nullptr, 0.0, 0});
}

std::size_t HandleState::queued() const {
    return engine_.running() ? queued_.load(std::memory_order_acquire) : 0;
}

std::uint64_t HandleState::send_seek(double seconds) {
    // Serials start at 1 and grow by one per seek. seek_done compares with >=, so a later seek
    // being done also answers every earlier one.
    submit({Command::Kind::seek, nullptr, seconds, ++seeks_sent_});
    return seeks_sent_;
}

void HandleState::submit(const Command &command) {
    Command slot = command;
    // While anything waits in overflow_, new commands queue behind it even if the ring has room,
    // which keeps their order. For example, with 64 in the ring the 65th and 66th both wait here.
    if (!overflow_.empty() || !commands_.try_push(slot)) {
        overflow_.push_back(command);
    }
}

// Pushes in order until the ring is full again. What is left waits for the next call, since every
// PlaybackHandle call that tidies runs this.
void HandleState::flush() {
    while (!overflow_.empty()) {
        Command slot = overflow_.front();
        if (!commands_.try_push(slot)) {
            return;
        }
        overflow_.pop_front();
    }
}

void HandleState::reclaim_sources(bool audio_running) {
    // With the audio side stopped, nothing will set released any more, so every node is freed.
    std::erase_if(nodes_, [audio_running](const std::unique_ptr<SourceNode> &node) {
        return !audio_running || node->released.load(std::memory_order_acquire);
    });
}

void HandleState::close() {
    // dropped_ is the control side's own record. The handle is freed only once the audio side has
    // also called release, or has stopped.
    dropped_ = true;
    closed_.store(true, std::memory_order_release);
}

bool HandleState::reclaimable(bool audio_running) const {
    return dropped_ && (!audio_running || released_.load(std::memory_order_acquire));
}

// --- audio side ---

void HandleState::apply_controls() {
    const EngineSettings &settings = engine_.settings();
    // Pause and speed are read once per block, so a change takes effect from the next block.
    paused_now_ = paused_.load(std::memory_order_acquire);
    const double rate = source_rate(speed_.load(std::memory_order_acquire));
    // Example: on a 44,100 Hz device at speed 2.0, rate is 88,200, ratio_ is 0.5 and factor_ is
    // 2.0.
    ratio_ = RateConverter::clamp_ratio(static_cast<double>(settings.device_rate) / rate);
    factor_ = rate / static_cast<double>(base::k_sample_rate);
    // At the source's own rate the frames go to the device untouched, bit for bit.
    direct_ = settings.device_rate == base::k_sample_rate && rate == settings.device_rate;

    // Commands apply in the order sent. A seek multiplies by the current factor_, so 10 s at speed
    // 2.0 seeks the source to 20.0. seeks_done_ is stored even with no source, so a waiting seek
    // still returns.
    while (auto command = commands_.try_pop()) {
        switch (command->kind) {
        case Command::Kind::append:
            link(command->node);
            break;
        case Command::Kind::stop:
            drop_all();
            restart();
            break;
        case Command::Kind::seek:
            if (head_ != nullptr) {
                head_->source->seek(command->seconds * factor_);
            }
            restart();
            seeks_done_.store(command->serial, std::memory_order_release);
            break;
        }
    }
}

// Takes the direct path only while the converter is not engaged. Once engaged, it stays on the
// converter until a short read restarts it.
void HandleState::render(std::span<float> out) {
    const std::size_t frames = out.size() / 2;
    std::size_t done = 0;
    if (!engaged_ && direct_) {
        done = feed(out);
        if (done < frames) {
            // The queue ran dry: whatever comes next does not continue these frames.
            history_frames_ = 0;
        } else {
            // Here done equals frames: the full block is kept as history in case the converter
            // takes over next block.
            remember(out.first(2 * done));
        }
    } else {
        if (!engaged_) {
            engage();
        }
        done = converter_->read(ratio_, out);
        if (done < frames) {
            // A short read means the feed ran dry and the filter is empty. restart settles the
            // held-back counts and lets the next source start on the direct path.
            restart();
        }
    }
    // Zeroes whatever the sources did not fill, so exactly out.size() / 2 frames are written.
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(2 * done), out.end(), 0.0f);
}

// Drops the linked sources and settles held-back ends, so the counts reach zero. Appends still in
// the ring are finished unlinked so the control side can free them, while stops and seeks are
// discarded.
void HandleState::give_back_all() {
    drop_all();
    settle_ends();
    while (auto command = commands_.try_pop()) {
        if (command->kind == Command::Kind::append) {
            finish(command->node);
        }
    }
}

// Serves both the direct path and the converter's input. A source that returns fewer frames than
// asked is ended, and the next one continues in the same block, so sources join without a gap. The
// min caps a source that reports more than asked.
std::size_t HandleState::feed(std::span<float> out) {
    const std::size_t wanted = out.size() / 2;
    std::size_t filled = 0;
    while (filled < wanted && head_ != nullptr) {
        const std::size_t asked = wanted - filled;
        const std::size_t got =
            std::min(head_->source->render(out.subspan(2 * filled, 2 * asked)), asked);
        filled += got;
        if (got < asked) {
            finish_head();
        }
    }
    return filled;
}

void HandleState::link(SourceNode *node) {
    // The count now shows this source; a tail still in the converter plays before it.
    settle_ends();
    node->next = nullptr;
    if (tail_ != nullptr) {
        tail_->next = node;
    } else {
        head_ = node;
    }
    tail_ = node;
}

void HandleState::finish(SourceNode *node) {
    lower_count(1);
    // The last touch: the control side may free the node from here on.
    node->released.store(true, std::memory_order_release);
}

void HandleState::finish_head() {
    // Unlinks the head, clearing tail_ when the queue is now empty.
    SourceNode *ended = head_;
    head_ = ended->next;
    if (head_ == nullptr) {
        tail_ = nullptr;
    }
    if (engaged_ && head_ == nullptr) {
        // The converter still holds the end of it. Whoever waits for the queue to empty (to
        // drop the handle, say) must not cut that off, so the count falls once it has played.
        ++unplayed_ends_;
        // The audio side no longer reads the node after this, so the control side may free it even
        // though its count has not fallen yet.
        ended->released.store(true, std::memory_order_release);
        return;
    }
    finish(ended);
}

void HandleState::lower_count(std::size_t sources) {
    queued_.fetch_sub(sources, std::memory_order_acq_rel);
    // Both the handle's count and the engine-wide count fall together, and they rise together in
    // append.
    engine_.queued_.fetch_sub(sources, std::memory_order_acq_rel);
}

void HandleState::settle_ends() {
    if (unplayed_ends_ > 0) {
        lower_count(std::exchange(unplayed_ends_, 0));
    }
}

void HandleState::drop_all() {
    while (head_ != nullptr) {
        finish_head();
    }
}

// reset discards the converter's held frames, so the held-back ends count as played. History is
// cleared because what plays next does not continue what came before.
void HandleState::restart() {
    settle_ends();
    converter_->reset();
    engaged_ = false;
    history_frames_ = 0;
}

void HandleState::engage() {
    converter_->reset();
    engaged_ = true;
    // history_ is only filled on the direct path, which needs the device at k_sample_rate, so
    // priming happens only there.
    if (engine_.settings().device_rate == base::k_sample_rate && history_frames_ > 0) {
        converter_->prime(std::span<const float>(history_).first(2 * history_frames_));
    }
    history_frames_ = 0;
}

// Keeps the newest k_history_frames frames. Example: with 100 frames held and 64 played, kept is
// min(100, 128 - 64) = 64. The newest 64 old frames move to the front, the 64 new frames follow,
// and 128 are held.
void HandleState::remember(std::span<const float> played) {
    const std::size_t capacity = RateConverter::k_history_frames;
    const std::size_t frames = played.size() / 2;
    // A block of 128 frames or more replaces history entirely with its last 128 frames.
    if (frames >= capacity) {
        std::copy(played.end() - static_cast<std::ptrdiff_t>(2 * capacity), played.end(),
                  history_.begin());
        history_frames_ = capacity;
        return;
    }
    const std::size_t kept = std::min(history_frames_, capacity - frames);
    const auto old = history_.begin() + static_cast<std::ptrdiff_t>(2 * history_frames_);
    std::copy(old - static_cast<std::ptrdiff_t>(2 * kept), old, history_.begin());
    std::copy(played.begin(), played.end(),
              history_.begin() + static_cast<std::ptrdiff_t>(2 * kept));
    history_frames_ = kept + frames;
}

} // namespace detail

PlaybackEngine::PlaybackEngine(const EngineSettings &settings)
    : settings_(settings), connects_(k_max_handles) {
    // At least 1, so each pass of render's loop consumes input and the loop ends.
    settings_.block_frames = std::max<std::size_t>(settings_.block_frames, 1);
    // Reserving up front means push_back on the audio side never allocates.
    active_.reserve(k_max_handles);
}

PlaybackEngine::~PlaybackEngine() = default;

Result<detail::HandleState *, SinkError> PlaybackEngine::connect() {
    // Reclaiming first frees handles the audio side has let go of, so their slots count as free
    // before the limit is checked.
    reclaim();
    if (!running()) {
        return unexpected(SinkError::output_stopped());
    }
    if (handles_.size() >= k_max_handles) {
        return unexpected(SinkError::too_many_handles());
    }
    auto handle = std::make_unique<detail::HandleState>(*this);
    if (auto made = handle->init(); !made) {
        return unexpected(SinkError::no_converter(made.error()));
    }
    detail::HandleState *state = handle.get();
    // Never full: it holds at most the handles that exist, and there are at most its capacity.
    detail::HandleState *slot = state;
    (void)connects_.try_push(slot);
    handles_.push_back(std::move(handle));
    return state;
}

void PlaybackEngine::close(detail::HandleState *handle) {
    handle->close();
    reclaim();
}

void PlaybackEngine::reclaim() {
    // running() is read once, so sources and handles are judged by the same answer.
    const bool audio_running = running();
    for (const auto &handle : handles_) {
        handle->reclaim_sources(audio_running);
    }
    std::erase_if(handles_, [audio_running](const std::unique_ptr<detail::HandleState> &handle) {
        return handle->reclaimable(audio_running);
    });
}

// Example: 1,200 values with block_frames 512 render as 512 frames and then 88, each after fresh
// controls. With 1,201 values, the last lone value is set to 0.
void PlaybackEngine::render(std::span<float> out) {
    while (out.size() >= 2) {
        const std::size_t frames = std::min(out.size() / 2, settings_.block_frames);
        apply_controls();
        mix(out.first(2 * frames));
        out = out.subspan(2 * frames);
    }
    if (!out.empty()) {
        out[0] = 0.0f;
    }
}

void PlaybackEngine::apply_controls() {
    // active_ never exceeds k_max_handles, its reserved size, so the loop never allocates. Handles
    // left in connects_ wait for the next block.
    while (active_.size() < k_max_handles) {
        auto handle = connects_.try_pop();
        if (!handle) {
            break;
        }
        active_.push_back(*handle);
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < active_.size(); ++i) {
        detail::HandleState *handle = active_[i];
        if (handle->close_requested()) {
            handle->give_back_all();
            // release is the last touch, after which the control side may free the handle, so it
            // is left out of active_ at once.
            handle->release();
            continue;
        }
        handle->apply_controls();
        // Compacts in place, keeping the order of the remaining handles.
        active_[kept++] = handle;
    }
    active_.resize(kept);
}

void PlaybackEngine::mix(std::span<float> block) {
    // The first handle that plays writes the block itself, so that a lone handle's frames
    // arrive untouched (adding to 0 would turn -0.0 into +0.0).
    bool written = false;
    for (detail::HandleState *handle : active_) {
        // A paused handle is skipped entirely, so its sources do not advance.
        if (!handle->audible()) {
            continue;
        }
        if (!written) {
            handle->render(block);
            written = true;
            continue;
        }
        // scratch_ holds 2 * block_frames values, and render never passes a block longer than
        // that.
        const std::span<float> own = handle->scratch(block.size());
        handle->render(own);
        for (std::size_t i = 0; i < block.size(); ++i) {
            block[i] += own[i];
        }
    }
    if (!written) {
        // Nothing audible: the block is silence.
        std::fill(block.begin(), block.end(), 0.0f);
    }
}

void PlaybackEngine::shut_down() {
    // A second call does nothing.
    if (!running()) {
        return;
    }
    for (detail::HandleState *handle : active_) {
        handle->give_back_all();
    }
    active_.clear();
    // Handles connected but not yet taken into active_ also give their sources back.
    while (auto handle = connects_.try_pop()) {
        (*handle)->give_back_all();
    }
    // After this store the control side frees everything itself, so every give-back above must
    // happen first.
    running_.store(false, std::memory_order_release);
}

std::size_t PlaybackEngine::queued() const {
    return running() ? queued_.load(std::memory_order_acquire) : 0;
}

} // namespace tunelet::system

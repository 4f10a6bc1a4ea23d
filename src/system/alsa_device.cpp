/*
 * Opens an ALSA playback PCM, negotiates its hardware and software parameters, and serves it
 * through the OutputDevice interface. open_alsa_device checks the requested period settings, opens
 * the PCM and gives it to an AlsaDevice, which owns and closes it from then on. It calls configure
 * once before handing the device out. configure narrows the hardware space step by step and
 * applies it, then reads back what the device granted and rejects values out of range. It sets the
 * start and wake thresholds and only then records the result in config_, which config() returns
 * from then on.
 */
#include "system/alsa_device.hpp"

#include "base/audio_format.hpp"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <utility>

namespace tunelet::system {
namespace {

// Beyond these the device is not one we can serve sensibly.
constexpr unsigned k_min_rate = 1'000;
constexpr unsigned k_max_rate = 768'000;
constexpr unsigned k_max_channels = 64;
// 65,536 frames; buffers are also capped at 64 times this.
constexpr snd_pcm_uframes_t k_max_period_frames = 1 << 16;

// Matches ALSA's error handler signature and discards every message; installed process-wide.
void silent_alsa_error(const char *, int, const char *, int, const char *, ...) {}

// Appends ALSA's text for the negative error code to the step that failed.
std::string describe(const std::string &what, int error) {
    return what + ": " + snd_strerror(error);
}

// Owns the PCM handle from construction; copying is deleted because the destructor closes it.
class AlsaDevice final : public OutputDevice {
public:
    explicit AlsaDevice(snd_pcm_t *pcm) : pcm_(pcm) {}
    ~AlsaDevice() override {
        // Pending frames are discarded rather than drained before the handle closes.
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
    }
    AlsaDevice(const AlsaDevice &) = delete;
    AlsaDevice &operator=(const AlsaDevice &) = delete;

    Result<void, std::string> configure(const StreamSettings &settings);

    const DeviceConfig &config() const override { return config_; }

    // Returns snd_pcm_writei's frame count or negative errno unchanged; a zero return waits at
    // most about one period (wait_ms_).
    long write(const void *data, std::size_t frames) override {
        const snd_pcm_sframes_t written =
            snd_pcm_writei(pcm_, data, static_cast<snd_pcm_uframes_t>(frames));
        if (written == 0) {
            // Blocking writes do not return 0; should one, wait for room rather than spin.
            snd_pcm_wait(pcm_, static_cast<int>(wait_ms_));
        }
        return static_cast<long>(written);
    }

    // With silent recovery on, snd_pcm_recover prepares the PCM after an underrun or resumes it
    // after a suspend, returning 0 on success.
    int recover(int error) override { return snd_pcm_recover(pcm_, error, 1); }

private:
    snd_pcm_t *pcm_;
    DeviceConfig config_;
    // Stays 1 ms until configure sets it to one period's length.
    unsigned wait_ms_ = 1;
};

// Deleters let unique_ptr free the parameter blocks on every early return from configure.
struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t *params) const { snd_pcm_hw_params_free(params); }
};
struct SwParamsFree {
    void operator()(snd_pcm_sw_params_t *params) const { snd_pcm_sw_params_free(params); }
};

Result<void, std::string> AlsaDevice::configure(const StreamSettings &settings) {
    snd_pcm_hw_params_t *raw_hw = nullptr;
    if (int error = snd_pcm_hw_params_malloc(&raw_hw); error < 0) {
        return unexpected(describe("no memory for the hardware parameters", error));
    }
    const std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree> hw(raw_hw);
    snd_pcm_hw_params_t *params = hw.get();

    // Starts from the device's full configuration space, which each following set call narrows.
    if (int error = snd_pcm_hw_params_any(pcm_, params); error < 0) {
        return unexpected(describe("no configuration", error));
    }
    // Only rates the device plays itself: ALSA's plug would otherwise convert linearly.
    // Devices that cannot say so are still usable, so a refusal here is no failure.
    (void)snd_pcm_hw_params_set_rate_resample(pcm_, params, 0);
    if (int error = snd_pcm_hw_params_set_access(pcm_, params, SND_PCM_ACCESS_RW_INTERLEAVED);
        error < 0) {
        return unexpected(describe("no interleaved access", error));
    }

    constexpr std::array<std::pair<snd_pcm_format_t, SampleFormat>, 3> formats{{
        {SND_PCM_FORMAT_FLOAT_LE, SampleFormat::float32},
        {SND_PCM_FORMAT_S32_LE, SampleFormat::int32},
        {SND_PCM_FORMAT_S16_LE, SampleFormat::int16},
    }};
    // The array order is the preference: float first, then 32-bit, then 16-bit integers;
    // test_format returns 0 for a format the space still allows.
    const auto format = std::find_if(formats.begin(), formats.end(), [&](const auto &candidate) {
        return snd_pcm_hw_params_test_format(pcm_, params, candidate.first) == 0;
    });
    if (format == formats.end()) {
        return unexpected(std::string("no sample format we can write"));
    }
    if (int error = snd_pcm_hw_params_set_format(pcm_, params, format->first); error < 0) {
        return unexpected(describe("cannot set the sample format", error));
    }

    unsigned channels = base::k_channel_count;
    // The near setters write the granted value back: a mono device asked for 2 leaves 1 here,
    // which encode_frames then averages into.
    if (int error = snd_pcm_hw_params_set_channels_near(pcm_, params, &channels); error < 0) {
        return unexpected(describe("cannot set the channel count", error));
    }
    unsigned rate = base::k_sample_rate;
    if (int error = snd_pcm_hw_params_set_rate_near(pcm_, params, &rate, nullptr); error < 0) {
        return unexpected(describe("cannot set the sample rate", error));
    }
    snd_pcm_uframes_t period = settings.period_frames;
    if (int error = snd_pcm_hw_params_set_period_size_near(pcm_, params, &period, nullptr);
        error < 0) {
        return unexpected(describe("cannot set the period size", error));
    }
    // Uses the period the device granted, so 512 frames × 4 asks for 2,048.
    snd_pcm_uframes_t buffer = period * settings.period_count;
    if (int error = snd_pcm_hw_params_set_buffer_size_near(pcm_, params, &buffer); error < 0) {
        return unexpected(describe("cannot set the buffer size", error));
    }
    // Nothing reaches the device until this call installs the narrowed space.
    if (int error = snd_pcm_hw_params(pcm_, params); error < 0) {
        return unexpected(describe("cannot apply the configuration", error));
    }

    // What the device actually took.
    int direction = 0;
    // Reads back the granted values; the direction output is not used.
    snd_pcm_hw_params_get_rate(params, &rate, &direction);
    snd_pcm_hw_params_get_channels(params, &channels);
    snd_pcm_hw_params_get_period_size(params, &period, &direction);
    snd_pcm_hw_params_get_buffer_size(params, &buffer);
    if (rate < k_min_rate || rate > k_max_rate) {
        return unexpected("unusable sample rate " + std::to_string(rate));
    }
    if (channels == 0 || channels > k_max_channels) {
        return unexpected("unusable channel count " + std::to_string(channels));
    }
    // The buffer must hold at least one period and at most 64 × 65,536 = 4,194,304 frames.
    if (period == 0 || period > k_max_period_frames || buffer < period ||
        buffer > k_max_period_frames * 64) {
        return unexpected("unusable buffer of " + std::to_string(buffer) + " frames");
    }

    snd_pcm_sw_params_t *raw_sw = nullptr;
    if (int error = snd_pcm_sw_params_malloc(&raw_sw); error < 0) {
        return unexpected(describe("no memory for the software parameters", error));
    }
    const std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree> sw(raw_sw);
    if (int error = snd_pcm_sw_params_current(pcm_, sw.get()); error < 0) {
        return unexpected(describe("no software parameters", error));
    }
    // Start once the buffer is full, so that the first periods do not underrun; wake for each
    // period of room.
    (void)snd_pcm_sw_params_set_start_threshold(pcm_, sw.get(), buffer);
    (void)snd_pcm_sw_params_set_avail_min(pcm_, sw.get(), period);
    if (int error = snd_pcm_sw_params(pcm_, sw.get()); error < 0) {
        return unexpected(describe("cannot apply the software parameters", error));
    }

    // config_ is written only after every step has succeeded.
    config_.sample_rate = rate;
    config_.channel_count = static_cast<std::uint16_t>(channels);
    config_.sample_format = format->second;
    config_.period_frames = static_cast<std::uint32_t>(period);
    config_.buffer_frames = static_cast<std::uint32_t>(buffer);
    // One period in whole milliseconds, at least 1: 512 frames at 44,100 Hz gives 512,000 / 44,100
    // = 11.
    wait_ms_ = std::max(1u, static_cast<unsigned>(period * 1000 / rate));
    return {};
}

} // namespace

Result<std::unique_ptr<OutputDevice>, std::string>
open_alsa_device(const StreamSettings &settings) {
    // The handler is installed before the settings are checked, so even a rejected call silences
    // ALSA.
    snd_lib_error_set_handler(&silent_alsa_error);
    // Periods of 1 to 65,536 frames, and 2 to 64 of them.
    if (settings.period_frames == 0 || settings.period_frames > k_max_period_frames ||
        settings.period_count < 2 || settings.period_count > 64) {
        return unexpected(std::string("unusable period settings"));
    }
    snd_pcm_t *pcm = nullptr;
    if (int error = snd_pcm_open(&pcm, settings.device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
        error < 0) {
        return unexpected(describe("cannot open '" + settings.device + "'", error));
    }
    // From here the device owns the PCM, so returning on a configure failure destroys it and
    // closes the handle.
    auto device = std::make_unique<AlsaDevice>(pcm);
    if (auto configured = device->configure(settings); !configured) {
        return unexpected(std::move(configured).error());
    }
    return std::unique_ptr<OutputDevice>(std::move(device));
}

} // namespace tunelet::system

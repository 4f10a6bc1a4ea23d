#include "synth/voice.hpp"

#include "base/audio_format.hpp"
#include "song/instruments.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

namespace tunelet::synth {
namespace {

using base::frames_from_seconds;
using base::k_sample_rate;

using base::Curve;
using base::Envelope;

// Tables the way the renderer builds them for built-in shapes and pulses.
std::shared_ptr<const WaveTables> tables_for(const song::Sound &sound) {
    auto tables = std::make_shared<WaveTables>();
    for (const song::Harmonic &h : sound.harmonics) {
        if (h.duty > 0.0f) {
            tables->push_back(pulse_table(h.duty));
        } else if (auto table = standard_waveform(h.name, k_table_size)) {
            tables->push_back(std::move(*table));
        } else {
            tables->push_back(WaveTable(k_table_size, 1.0f)); // "flat": reads exactly 1
        }
    }
    return tables;
}

song::Sound plain(const char *shape = "sine", float weight = 1.0f) {
    song::Sound sound;
    sound.harmonics = {{shape, 1.0f, weight, 0.0f}};
    return sound;
}

VoiceSetup setup(song::Sound sound, float hz, std::uint64_t note_frames) {
    VoiceSetup s;
    s.tables = tables_for(sound);
    s.sound = std::move(sound);
    s.frequency_curve = {{0.0f, hz, Curve::linear()}};
    s.volume_curve = {{0.0f, 1.0f, Curve::linear()}};
    s.note_frames = note_frames;
    if (s.sound.vibrato.depth > 0.0f) {
        s.vibrato_table = *standard_waveform("sine", k_table_size);
    }
    if (s.sound.tremolo.depth > 0.0f) {
        s.tremolo_table = *standard_waveform("sine", k_table_size);
    }
    return s;
}

std::vector<float> render(VoiceSetup s) {
    Voice voice(std::move(s));
    std::vector<float> out;
    out.reserve(voice.length());
    while (const auto sample = voice.next()) {
        out.push_back(*sample);
    }
    EXPECT_EQ(out.size(), voice.length());
    EXPECT_FALSE(voice.next()) << "a finished voice stays finished";
    return out;
}

std::size_t zero_crossings(const std::vector<float> &v, std::size_t from, std::size_t to) {
    std::size_t count = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if ((v[i - 1] < 0.0f) != (v[i] < 0.0f)) {
            ++count;
        }
    }
    return count;
}

float peak(const std::vector<float> &v, std::size_t from, std::size_t to) {
    float p = 0.0f;
    for (std::size_t i = from; i < to; ++i) {
        p = std::max(p, std::fabs(v[i]));
    }
    return p;
}

TEST(Voice, FullScaleSinePeaksAtHalf) {
    const auto out = render(setup(plain(), 440.0f, k_sample_rate));
    ASSERT_EQ(out.size(), k_sample_rate);
    const auto [lo, hi] = std::minmax_element(out.begin(), out.end());
    EXPECT_LE(*hi, 0.5f);
    EXPECT_GE(*hi, 0.49999f);
    EXPECT_GE(*lo, -0.5f);
    EXPECT_LE(*lo, -0.49999f);
    // A quarter-rate sine lands on the table's peak entry exactly.
    const auto quarter = render(setup(plain(), 11025.0f, 8));
    EXPECT_EQ(quarter[1], 0.5f);
}

TEST(Voice, FrequencyByZeroCrossings) {
    struct Case {
        const char *name;
        float hz;
        std::size_t crossings; // in one second
    };
    const Case cases[] = {{"440", 440.0f, 880}, {"1000", 1000.0f, 2000}, {"55", 55.0f, 110}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = render(setup(plain(), c.hz, k_sample_rate));
        EXPECT_NEAR(static_cast<double>(zero_crossings(out, 0, out.size())),
                    static_cast<double>(c.crossings), 2.0);
    }
    // A harmonic's multiplier scales its frequency.
    song::Sound octave = plain();
    octave.harmonics[0].multiplier = 2.0f;
    const auto doubled = render(setup(octave, 440.0f, k_sample_rate));
    EXPECT_NEAR(static_cast<double>(zero_crossings(doubled, 0, doubled.size())), 1760.0, 2.0);
    // A frequency curve glides: 440 Hz to 880 Hz over the note.
    VoiceSetup glide = setup(plain(), 440.0f, k_sample_rate);
    glide.frequency_curve.push_back({1.0f, 880.0f, Curve::linear()});
    const auto glided = render(std::move(glide));
    EXPECT_NEAR(static_cast<double>(zero_crossings(glided, 0, glided.size())), 1320.0, 3.0);
}

// The frequency of chosen one-second windows of a streamed signal, from the upward zero
// crossings in each, placed between samples by linear interpolation.
class WindowPitch {
public:
    explicit WindowPitch(std::vector<std::uint64_t> seconds) : seconds_(std::move(seconds)) {}

    void add(std::span<const float> block) {
        const std::uint64_t end = n_ + block.size();
        // Most of a long note lies outside the windows: only its last value is needed there.
        while (next_ < seconds_.size() && (seconds_[next_] + 1) * k_sample_rate < n_) {
            finish_window();
        }
        if (next_ == seconds_.size() || end < seconds_[next_] * k_sample_rate) {
            previous_ = block.back();
            n_ = end;
            return;
        }
        for (const float x : block) {
            const std::uint64_t second = n_ / k_sample_rate;
            if (next_ < seconds_.size() && second > seconds_[next_]) {
                finish_window();
            }
            if (next_ < seconds_.size() && second == seconds_[next_] && previous_ < 0.0f &&
                x >= 0.0f) {
                const double t =
                    static_cast<double>(n_ - 1) + static_cast<double>(-previous_ / (x - previous_));
                last_ = t;
                first_ = crossings_ == 0 ? t : first_;
                ++crossings_;
            }
            previous_ = x;
            ++n_;
        }
    }
    // Hz of each window, in order; NaN for a window with fewer than two crossings.
    const std::vector<double> &hz() const { return hz_; }

private:
    void finish_window() {
        hz_.push_back(crossings_ > 1
                          ? static_cast<double>(crossings_ - 1) * k_sample_rate / (last_ - first_)
                          : std::nan(""));
        crossings_ = 0;
        ++next_;
    }
    std::vector<std::uint64_t> seconds_;
    std::size_t next_ = 0;
    std::uint64_t n_ = 0;
    float previous_ = 0.0f;
    std::uint64_t crossings_ = 0;
    double first_ = 0.0;
    double last_ = 0.0;
    std::vector<double> hz_;
};

// Sanitized builds render about ten times slower; they hear twelve minutes of the long note,
// which still passes the points where a float phase goes wrong (400 s and 575 s).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool k_sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool k_sanitized = true;
#else
constexpr bool k_sanitized = false;
#endif
#else
constexpr bool k_sanitized = false;
#endif

TEST(Voice, LongNotesStayInTune) {
    // Fifty minutes of a sine, streamed: seconds from the second one to the last are within a
    // tenth of a cent of the pitch. A float phase summed for the whole note drifts by cents
    // within seconds and loses the pitch after six minutes.
    struct Case {
        const char *name;
        float hz;
        std::uint64_t seconds;
        std::vector<std::uint64_t> windows;
    };
    const Case cases[] = {
        k_sanitized ? Case{"A 440, twelve minutes", 440.0f, 12 * 60, {1, 2, 60, 300, 400, 600, 718}}
                    : Case{"A 440, fifty minutes",
                           440.0f,
                           50 * 60,
                           {1, 2, 60, 300, 400, 600, 1200, 2400, 2998}},
        {"high, two minutes", 3520.0f, 120, {1, 30, 118}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Voice voice(setup(plain(), c.hz, c.seconds * k_sample_rate));
        WindowPitch pitch(c.windows);
        std::vector<float> block(1 << 16);
        while (const std::size_t got = voice.render(block)) {
            pitch.add(std::span(block).first(got));
        }
        ASSERT_EQ(pitch.hz().size(), c.windows.size());
        for (std::size_t w = 0; w < c.windows.size(); ++w) {
            EXPECT_LT(std::fabs(1200.0 * std::log2(pitch.hz()[w] / c.hz)), 0.1)
                << "at second " << c.windows[w] << ": " << pitch.hz()[w] << " Hz";
        }
    }
}

TEST(Voice, PitchOffsets) {
    // Arpeggio: half a second on the note, half a second an octave up.
    song::Sound arpeggio = plain();
    arpeggio.arpeggio = {{0.0f, 12.0f}, 2.0f};
    const auto arp = render(setup(arpeggio, 440.0f, k_sample_rate));
    EXPECT_NEAR(static_cast<double>(zero_crossings(arp, 0, 22050)), 440.0, 2.0);
    EXPECT_NEAR(static_cast<double>(zero_crossings(arp, 22050, 44100)), 880.0, 2.0);

    // Slide: an octave below, gliding up over the whole second.
    song::Sound slide = plain();
    slide.slide_amount = -12.0f;
    slide.slide_time = 1.0f;
    const auto slid = render(setup(slide, 880.0f, k_sample_rate));
    EXPECT_LT(zero_crossings(slid, 0, 4410), zero_crossings(slid, 39690, 44100));
    EXPECT_NEAR(static_cast<double>(zero_crossings(slid, 0, 4410)), 0.1 * 2.0 * 440.0 * 1.035, 3.0);

    // Without a slide time the amount does nothing; a vibrato whose shape reads 0 likewise.
    const auto reference = render(setup(plain(), 440.0f, 4410));
    song::Sound inert = plain();
    inert.slide_amount = 7.0f;
    EXPECT_EQ(render(setup(inert, 440.0f, 4410)), reference);
    song::Sound flat_vibrato = plain();
    flat_vibrato.vibrato = {"empty", 5.0f, 1.0f};
    VoiceSetup vib = setup(flat_vibrato, 440.0f, 4410);
    vib.vibrato_table.clear();
    EXPECT_EQ(render(std::move(vib)), reference);

    // A vibrato of one semitone at 1 Hz: the pitch is up in the first half second and down in
    // the second (by 2/π semitones on average), and averages out to the note.
    song::Sound vibrato = plain();
    vibrato.vibrato = {"", 1.0f, 1.0f};
    const auto wobbling = render(setup(vibrato, 440.0f, k_sample_rate));
    EXPECT_GT(zero_crossings(wobbling, 0, 22050), zero_crossings(wobbling, 22050, 44100) + 20);
    EXPECT_NEAR(static_cast<double>(zero_crossings(wobbling, 0, 44100)), 880.0, 4.0);
}

// A harmonic that reads exactly 1 everywhere shows the gain path undisturbed.
song::Sound flat() {
    return plain("flat");
}

TEST(Voice, AttackSustainAndVolume) {
    song::Sound sound = flat();
    sound.attack = {0.004f, Curve::linear()}; // 176.4 frames, truncated to 176
    sound.sustain = 0.5f;
    sound.volume = 0.8f;
    const auto out = render(setup(sound, 100.0f, 1000));
    ASSERT_EQ(out.size(), 1000u);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[88], 0.5f * 0.5f * 0.8f * 0.5f);
    EXPECT_EQ(out[176], 0.5f * 0.8f * 0.5f);
    EXPECT_EQ(out[999], 0.5f * 0.8f * 0.5f);
    EXPECT_LT(out[175], out[176]);

    // The volume curve scales by position within the note.
    VoiceSetup shaped = setup(flat(), 100.0f, 1000);
    shaped.volume_curve = {{0.0f, 0.0f, Curve::linear()}, {1.0f, 2.0f, Curve::linear()}};
    const auto ramp = render(std::move(shaped));
    EXPECT_EQ(ramp[0], 0.0f);
    EXPECT_EQ(ramp[500], 0.5f);
}

TEST(Voice, DecayReachesSilenceAtTheNominalEnd) {
    song::Sound sound = *song::default_instrument("sine");
    sound.release = {0.5f, Curve::ease()};
    const std::uint64_t note = 4410;
    const auto out = render(setup(sound, 440.0f, note));
    ASSERT_EQ(out.size(), note + 22050);
    EXPECT_GT(peak(out, 0, 2000), 0.15f);
    EXPECT_LT(std::fabs(out[note - 1]), 1e-6f);
    EXPECT_EQ(peak(out, note, out.size()), 0.0f) << "the release of a decaying sound is silent";

    // Halfway through the decay the ease curve is at one half.
    song::Sound level = flat();
    level.decay = {0.04f, Curve::ease()}; // 1764 frames
    const auto faded = render(setup(level, 100.0f, note));
    ASSERT_EQ(faded.size(), note);
    EXPECT_EQ(faded[note - 1765], 0.5f);
    EXPECT_NEAR(faded[note - 882], 0.25f, 1e-7f);
    EXPECT_GT(faded[note - 1], 0.0f);
    EXPECT_LT(faded[note - 1], 1e-6f);

    // A decay longer than the note starts part way down.
    level.decay = {1.0f, Curve::linear()};
    const auto early = render(setup(level, 100.0f, 22050));
    EXPECT_EQ(early[0], 0.25f);
}

TEST(Voice, ReleaseTail) {
    song::Sound sound = flat();
    sound.release = {0.5f, Curve::linear()};
    const std::uint64_t note = 1000;
    const auto out = render(setup(sound, 100.0f, note));
    ASSERT_EQ(out.size(), note + 22050);
    EXPECT_EQ(out[note - 1], 0.5f);
    EXPECT_EQ(out[note], 0.5f);
    EXPECT_EQ(out[note + 11025], 0.25f);
    EXPECT_GT(out.back(), 0.0f);
    EXPECT_LT(out.back(), 1e-4f);
    EXPECT_TRUE(std::is_sorted(out.rbegin(), out.rend() - static_cast<std::ptrdiff_t>(note)));

    // The release of a real oscillator: full level up to the end, then a fading tail.
    song::Sound sine = plain();
    sine.release = {0.5f, Curve::ease()};
    const auto tail = render(setup(sine, 440.0f, 4410));
    EXPECT_GT(peak(tail, 4410 - 200, 4410), 0.499f);
    EXPECT_GT(peak(tail, 4410, 4410 + 2000), 0.45f);
    EXPECT_LT(peak(tail, tail.size() - 2000, tail.size()), 0.01f);

    // A note of no length plays its release alone.
    EXPECT_EQ(render(setup(sound, 100.0f, 0)).size(), 22050u);
    EXPECT_TRUE(render(setup(flat(), 100.0f, 0)).empty());
}

TEST(Voice, TremoloNoiseAndDistortion) {
    const auto reference = render(setup(plain(), 440.0f, 4410));

    // A tremolo of depth 1 whose shape reads 0 halves the note.
    song::Sound tremolo = plain();
    tremolo.tremolo = {"empty", 3.0f, 1.0f};
    VoiceSetup halved = setup(tremolo, 440.0f, 4410);
    halved.tremolo_table.clear();
    const auto half = render(std::move(halved));
    for (std::size_t i = 0; i < half.size(); ++i) {
        ASSERT_EQ(half[i], 0.5f * reference[i]) << i;
    }
    // A sine tremolo moves the level between 1 - depth and 1.
    song::Sound pulsing = flat();
    pulsing.tremolo = {"", 1.0f, 0.5f};
    const auto level = render(setup(pulsing, 100.0f, k_sample_rate));
    EXPECT_EQ(level[0], 0.5f * 0.75f);
    EXPECT_NEAR(peak(level, 0, level.size()), 0.5f * 1.0f, 1e-4f);
    EXPECT_NEAR(*std::min_element(level.begin(), level.end()), 0.5f * 0.5f, 1e-4f);

    // Noise: the generator starts from the same seed in every voice.
    song::Sound noise;
    noise.noise = 1.0f;
    const auto hiss = render(setup(noise, 440.0f, 3));
    ASSERT_EQ(hiss.size(), 3u);
    EXPECT_EQ(hiss[0], 0.5f * (2929.0f / 32768.0f - 1.0f));
    EXPECT_EQ(hiss[1], 0.5f * (28487.0f / 32768.0f - 1.0f));
    EXPECT_EQ(hiss[2], 0.5f * (11805.0f / 32768.0f - 1.0f));

    // Distortion saturates: even a heavy partial stays within the half-scale output.
    song::Sound driven = plain("sine", 10.0f);
    driven.distortion = 3.0f;
    const auto loud = render(setup(driven, 440.0f, 4410));
    EXPECT_LE(peak(loud, 0, loud.size()), 0.5f);
    EXPECT_GT(peak(loud, 0, loud.size()), 0.49f);
}

TEST(Voice, StepsAndPulses) {
    // Four phase levels per period: a sine becomes a staircase of 0, 1, 0, -1.
    song::Sound stepped = plain();
    stepped.steps = 4;
    const auto stairs = render(setup(stepped, 441.0f, 4410));
    std::size_t levels[3] = {};
    for (float v : stairs) {
        const float rounded = std::round(v * 2.0f);
        ASSERT_NEAR(v * 2.0f, rounded, 1e-4f);
        ++levels[static_cast<int>(rounded) + 1];
    }
    // Each level holds a quarter period, zero two of them.
    EXPECT_NEAR(static_cast<double>(levels[0]) / 4410.0, 0.25, 0.01);
    EXPECT_NEAR(static_cast<double>(levels[1]) / 4410.0, 0.5, 0.01);
    EXPECT_NEAR(static_cast<double>(levels[2]) / 4410.0, 0.25, 0.01);

    // A duty of one quarter sweeping by one half: an exact pulse from 25 % to 75 % high.
    song::Sound swept = plain("soft_square");
    swept.harmonics[0].duty = 0.25f;
    swept.duty_sweep = 0.5f;
    const auto pulse = render(setup(swept, 100.0f, k_sample_rate));
    const auto high_share = [&](std::size_t from, std::size_t to) {
        std::size_t high = 0;
        for (std::size_t i = from; i < to; ++i) {
            EXPECT_TRUE(pulse[i] == 0.5f || pulse[i] == -0.5f) << i;
            high += pulse[i] > 0.0f ? 1 : 0;
        }
        return static_cast<double>(high) / static_cast<double>(to - from);
    };
    EXPECT_NEAR(high_share(0, 2205), 0.26, 0.02);
    EXPECT_NEAR(high_share(44100 - 2205, 44100), 0.74, 0.02);

    // Without a sweep the duty uses its interpolated pulse table.
    swept.duty_sweep = 0.0f;
    const auto table_pulse = render(setup(swept, 100.0f, 4410));
    EXPECT_EQ(table_pulse[0], 0.5f);
    EXPECT_EQ(peak(table_pulse, 0, table_pulse.size()), 0.5f);
}

TEST(Voice, FilterDampsHighPartials) {
    song::Sound low = plain();
    low.filter_cutoff = 100.0f;
    const auto damped = render(setup(low, 5000.0f, 8820));
    EXPECT_LT(peak(damped, 4410, damped.size()), 0.015f);
    const auto passed = render(setup(low, 20.0f, 8820));
    EXPECT_GT(peak(passed, 4410, passed.size()), 0.4f);

    // An envelope opens the filter at the start and closes it to the cutoff.
    low.filter_env_amount = 20000.0f;
    low.filter_envelope = {0.05f, Curve::linear()};
    const auto opening = render(setup(low, 5000.0f, 8820));
    EXPECT_GT(peak(opening, 0, 441), 0.3f);
    EXPECT_LT(peak(opening, 4410, opening.size()), 0.015f);
}

TEST(Voice, TwoVoicesAreBitIdentical) {
    song::Sound rich;
    rich.harmonics = {{"saw", 1.0f, 0.5f, 0.0f},
                      {"sine", 2.0f, 0.3f, 0.0f},
                      {"hard_square", 0.5f, 0.2f, 0.3f},
                      {"triangle", 3.0f, 0.1f, 0.0f}};
    rich.attack = {0.01f, Curve::ease()};
    rich.decay = {0.05f, Curve{false, true}};
    rich.release = {0.1f, Curve::linear()};
    rich.vibrato = {"", 5.0f, 0.3f};
    rich.tremolo = {"", 4.0f, 0.4f};
    rich.noise = 0.1f;
    rich.distortion = 1.5f;
    rich.filter_cutoff = 2000.0f;
    rich.filter_env_amount = 3000.0f;
    rich.filter_envelope = {0.1f, Curve::ease()};
    rich.slide_amount = 2.0f;
    rich.slide_time = 0.05f;
    rich.arpeggio = {{0.0f, 4.0f, 7.0f}, 12.0f};
    rich.duty_sweep = 0.2f;
    rich.steps = 16;
    const auto first = render(setup(rich, 330.0f, 22050));
    const auto second = render(setup(rich, 330.0f, 22050));
    ASSERT_EQ(first.size(), 22050u + 4410u);
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0);
    EXPECT_GT(peak(first, 0, first.size()), 0.05f);
}

} // namespace
} // namespace tunelet::synth

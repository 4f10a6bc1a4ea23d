/*
 * Builds a parsed track document with a DocumentBank from text, renders one of its layers through
 * render_layer, and offers small probes of the result: one channel of an interleaved stereo
 * buffer, its peak magnitude and its sign changes. Failures are recorded as nonfatal gtest
 * expectations and answered with empty or default values, so a test keeps running to its own
 * assertions. write_audio and write_wav create input files with libsndfile for the sample tests.
 */
#pragma once

// Documents from text and small probes of rendered buffers for the renderer's tests.

#include "document/parse_error.hpp"
#include "track/multisong/track_sections.hpp"
#include "track/player/document_bank.hpp"
#include "track/player/layer_render.hpp"
#include "track/player/player_error.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunelet::track::player::testing {

// A parsed document and a bank over it.
class Doc {
public:
    // A parse failure is recorded and leaves document_ default-constructed; the second parse_with
    // argument is passed as false as it stands.
    explicit Doc(std::string_view text) {
        auto parsed = multisong::TrackDocument::parse_with(text, false);
        EXPECT_TRUE(parsed) << document::to_string(parsed.error());
        if (parsed) {
            document_ = std::move(*parsed);
        }
    }
    Doc(const Doc &) = delete;
    Doc &operator=(const Doc &) = delete;

    const DocumentBank &bank() const { return bank_; }

    // A missing layer records a failure and yields a shared default-constructed layer, so a render
    // still has something to run on.
    const song::Layer &layer(std::string_view name) const {
        const song::Layer *layer = bank_.layer(name);
        EXPECT_NE(layer, nullptr) << "no layer " << name;
        static const song::Layer none;
        return layer != nullptr ? *layer : none;
    }

private:
    // document_ must stay declared before bank_: members are initialized in declaration order, and
    // bank_ is built from document_.sections.
    multisong::TrackDocument document_;
    DocumentBank bank_{document_.sections};
};

// A ratio of 1 keeps the tempo steady over the span; the slowing tempo in the fault tests reaches
// a tenth of its speed over a 4-beat span.
inline song::Tempo tempo_of(float bpm = 120.0f, float ratio = 1.0f, float span = 16.0f) {
    return song::Tempo{bpm, ratio, span};
}

// The layer's buffer, or an empty one after reporting the error.
inline LayerBuffer render(const Doc &doc, std::string_view layer,
                          const song::Tempo &tempo = tempo_of(),
                          const std::optional<std::filesystem::path> &dir = std::nullopt) {
    auto buffer = render_layer(doc.layer(layer), doc.bank(), dir, tempo);
    // The error is streamed only on failure; the empty buffer returned then lets the caller's size
    // checks fail plainly.
    EXPECT_TRUE(buffer) << to_string(buffer.error());
    return buffer ? std::move(*buffer) : LayerBuffer{};
}

// The error text of rendering the layer, or "ok".
inline std::string render_error(const Doc &doc, std::string_view layer,
                                const song::Tempo &tempo = tempo_of(),
                                const std::optional<std::filesystem::path> &dir = std::nullopt) {
    auto buffer = render_layer(doc.layer(layer), doc.bank(), dir, tempo);
    // Any success becomes "ok", so callers compare a single string for both outcomes.
    return buffer ? std::string("ok") : to_string(buffer.error());
}

inline std::vector<float> channel(const LayerBuffer &buffer, std::size_t which) {
    std::vector<float> out;
    out.reserve(buffer.size() / 2);
    // Values alternate left, right: which 0 picks indices 0, 2, 4 and which 1 picks 1, 3, 5; an
    // odd-sized buffer gives channel 0 one more value.
    for (std::size_t i = which; i < buffer.size(); i += 2) {
        out.push_back(buffer[i]);
    }
    return out;
}

inline float peak(const std::vector<float> &values, std::size_t from = 0,
                  std::size_t to = static_cast<std::size_t>(-1)) {
    float most = 0.0f;
    // The range is [from, to) clipped to the data, so the default to reaches the end and an empty
    // range gives 0; std::fmax ignores a NaN argument, so NaN never becomes the peak.
    for (std::size_t i = from; i < values.size() && i < to; ++i) {
        most = std::fmax(most, std::fabs(values[i]));
    }
    return most;
}

// Sign changes: twice the frequency times the duration for a steady tone.
inline int zero_crossings(const std::vector<float> &values) {
    int count = 0;
    for (std::size_t i = 1; i < values.size(); ++i) {
        // Zero counts as non-negative, so a step from -0.1 to 0 is a crossing but one from 0 to
        // 0.1 is not.
        if ((values[i - 1] < 0.0f) != (values[i] < 0.0f)) {
            ++count;
        }
    }
    return count;
}

// Writes interleaved float frames with libsndfile; returns the path.
inline std::filesystem::path write_audio(const std::filesystem::path &path, int format, int rate,
                                         int channels, const std::vector<float> &interleaved) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    // sf_open in write mode takes rate, channels and format from info; on failure
    // sf_strerror(nullptr) gives the last open error and the path is still returned.
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file != nullptr) {
        sf_writef_float(file, interleaved.data(),
                        static_cast<sf_count_t>(interleaved.size()) / channels);
        sf_close(file);
    }
    return path;
}

// Writes mono float frames at 44100 Hz.
inline void write_wav(const std::filesystem::path &path, const std::vector<float> &frames) {
    // Mono float WAV at 44100 Hz, the rate at which load_sample keeps values exactly.
    write_audio(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1, frames);
}

} // namespace tunelet::track::player::testing

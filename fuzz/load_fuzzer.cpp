// Feeds arbitrary bytes through the load pipeline (split, parse every section, check, assemble)
// and plays the first half second of the entry song's mix. Beyond not crashing, it checks rules:
// a loaded program names an entry song that resolves, a second parse of the same text gives the
// same verdict, every value of every rendered layer is finite, every sample of the mix is finite
// and within -1..1, every lint warning names a line of this very text, and the song graph is one
// whole digraph.

#include "document/parse_error.hpp"
#include "track/multisong/program.hpp"
#include "track/player/document_bank.hpp"
#include "track/player/lint.hpp"
#include "track/player/song_entry.hpp"
#include "track/player/song_graph.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace tunelet;

namespace {

// Half a second of the mix is pulled.
constexpr std::size_t k_pulled_frames = 22'050;
// Songs longer than this are loaded but not rendered, so that a run stays fast.
constexpr std::uint64_t k_max_rendered_frames = 4 * 44'100;

void play_entry_song(const track::multisong::SongProgram &program) {
    const track::player::DocumentBank bank(program.document.sections);
    auto setup = track::player::set_up_song(bank, program.entry, std::nullopt, {});
    if (!setup || setup->bounds.end_frame > k_max_rendered_frames || setup->layers.size() > 16) {
        return;
    }
    auto buffers = track::player::render_song(*setup, bank, program.base_dir);
    if (!buffers) {
        return;
    }
    // The layers are written as stems as they are: each value must be a finite number.
    for (const auto &buffer : *buffers) {
        if (!buffer) {
            continue;
        }
        for (const float value : *buffer) {
            if (!std::isfinite(value)) {
                std::abort();
            }
        }
    }
    auto song_mix = track::player::build_song_mix(
        *setup, track::player::whole_buffers(std::move(*buffers)), 0, {}, 1.0f);
    if (!song_mix.wired) {
        return;
    }
    std::vector<float> out(2 * k_pulled_frames);
    const std::size_t frames = song_mix.wired->mix->pull(out);
    for (std::size_t i = 0; i < 2 * frames; ++i) {
        if (!(std::fabs(out[i]) <= 1.0f)) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    auto first = track::multisong::TrackDocument::parse_with(text, false);
    auto again = track::multisong::TrackDocument::parse_with(text, false);
    if (first.has_value() != again.has_value()) {
        std::abort();
    }
    if (!first) {
        if (document::to_string(first.error()) != document::to_string(again.error())) {
            std::abort();
        }
        return 0;
    }
    auto program = track::multisong::SongProgram::from_document(std::move(*first), std::nullopt);
    if (program) {
        if (track::multisong::resolve_song(program->document, program->entry) == nullptr) {
            std::abort();
        }
        const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        for (const auto &warning : track::player::lint_program(*program)) {
            if (warning.file || warning.line == 0 || warning.line > lines ||
                warning.message.empty()) {
                std::abort();
            }
        }
        const std::string graph = track::player::song_graph_dot(*program);
        if (!graph.starts_with("digraph songs {\n") || !graph.ends_with("}\n")) {
            std::abort();
        }
        play_entry_song(*program);
    } else if (document::to_string(program.error()).empty()) {
        std::abort();
    }
    return 0;
}

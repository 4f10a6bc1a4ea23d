// Feeds arbitrary bytes through the load pipeline: split, parse every section, check, assemble.
// Beyond not crashing, it checks that what loads is consistent: a loaded program names an entry
// song that resolves, and a second parse of the same text gives the same verdict. A loaded
// program is linted and drawn too: every warning names a line of this very text, and the graph
// is one whole digraph.

#include "document/parse_error.hpp"
#include "track/multisong/program.hpp"
#include "track/player/lint.hpp"
#include "track/player/song_graph.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace tunelet;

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
    } else if (document::to_string(program.error()).empty()) {
        std::abort();
    }
    return 0;
}

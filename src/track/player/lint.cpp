/*
 * Checks a loaded program's songs, jumps, layers and parameter names and collects warnings,
 * without rendering audio. The Linter constructor indexes the first song and first layer of each
 * name, gathers every parameter name that songs define or snapshots set, and measures each song's
 * length once. `run` then checks each song (its jumps, jump-ats, tempo parameter and layers), then
 * the parameters of the layers those songs used, then which entry-document songs the jumps reach,
 * and finally sorts the warnings. Each layer is flattened at most once, so a layer shared by
 * several songs is placed and reported once.
 */
#include "track/player/lint.hpp"

#include "song/instruments.hpp"
#include "track/player/document_bank.hpp"
#include "track/player/placed_notes.hpp"
#include "track/player/song_render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>

namespace tunelet::track::player {

// Layer names the bank does not know are dropped, so the length covers only existing layers; the
// linter reports such names separately in `check_layers`.
float measured_length(const DocumentBank &bank, const song::Song &song) {
    std::vector<const song::Layer *> layers;
    for (const std::string &name : song.layers) {
        if (const song::Layer *layer = bank.layer(name)) {
            layers.push_back(layer);
        }
    }
    return song_length(bank, song, layers);
}

namespace {

using SongItem = document::Named<song::Song>;
using LayerItem = document::Named<song::Layer>;
using File = std::optional<std::filesystem::path>;

// What flattening a layer found: the error that stops its render, or how many notes it places
// and where the earliest starts (a NaN start plays from frame 0, so it counts as earliest).
struct LayerNotes {
    // The flatten error's text. `count` and `earliest` are still filled from whatever the
    // placed-note vector holds after the failure.
    std::optional<std::string> error;
    std::size_t count = 0;
    // Starts at +infinity, so the first non-NaN start always replaces it and a layer with no notes
    // keeps infinity.
    float earliest = std::numeric_limits<float>::infinity();
};

class Linter {
public:
    // `emplace` keeps the first entry for a repeated name, so every lookup by name resolves to the
    // first definition; `check_reachability` relies on this to tell later duplicates apart. The
    // maps hold string_views into the program's sections, so the program must outlive the Linter.
    explicit Linter(const multisong::SongProgram &program)
        : sections_(program.document.sections), bank_(sections_) {
        // Indices rather than pointers, so one song position serves `first_song_`, `lengths_` and
        // the reachability flags alike.
        for (std::size_t i = 0; i < sections_.songs.items.size(); ++i) {
            first_song_.emplace(sections_.songs.items[i].name, i);
        }
        for (const LayerItem &item : sections_.layers.items) {
            first_layer_.emplace(item.name, &item);
        }
        for (const SongItem &item : sections_.songs.items) {
            for (const auto &param : item.value.params) {
                params_.insert(param.first);
            }
        }
        for (const auto &item : sections_.snapshots.items) {
            for (const auto &value : item.value.values) {
                params_.insert(value.first);
            }
        }
        // One length per song, in item order; `length_of` depends on this order to find a song's
        // length from its address.
        lengths_.reserve(sections_.songs.items.size());
        for (const SongItem &item : sections_.songs.items) {
            lengths_.push_back(measured_length(bank_, item.value));
        }
    }

    // Order matters: the song checks fill `used_layers_` through `notes_of`, so the layer
    // parameter checks must follow them, and only layers some song lists get those checks.
    std::vector<LintWarning> run() {
        for (std::size_t i = 0; i < sections_.songs.items.size(); ++i) {
            check_song(sections_.songs.items[i], lengths_[i]);
        }
        for (const LayerItem *layer : used_layers_) {
            check_layer_params(*layer);
        }
        check_reachability();
        std::stable_sort(warnings_.begin(), warnings_.end(),
                         [](const LintWarning &a, const LintWarning &b) {
                             if (a.file != b.file) {
                                 return !a.file || (b.file && *a.file < *b.file);
                             }
                             return a.line < b.line;
                         });
        // The Linter is used once, so its warnings are moved out rather than copied.
        return std::move(warnings_);
    }

private:
    void warn(const File &file, std::size_t line, std::string message) {
        warnings_.push_back(LintWarning{file, line, std::move(message)});
    }

    const SongItem *find_song(std::string_view name) const {
        const auto found = first_song_.find(name);
        return found == first_song_.end() ? nullptr : &sections_.songs.items[found->second];
    }
    // `item` must be an element of the songs vector; its offset from the start is the index into
    // `lengths_`.
    float length_of(const SongItem &item) const {
        return lengths_[static_cast<std::size_t>(&item - sections_.songs.items.data())];
    }

    // A name is known if any song defines it or any snapshot sets it, whichever song reads it.
    void check_param(const File &file, std::size_t line, std::string_view what,
                     const std::string &param) {
        if (!params_.contains(param)) {
            warn(file, line,
                 fmt::format("{} reads parameter '{}', which no song defines and no snapshot sets",
                             what, param));
        }
    }

    // What every jump and jump-at is checked for: its target, the target beat it skips to, its
    // transition and the parameter of its condition.
    void check_jump(const SongItem &item, const song::Jump &jump, std::string_view label) {
        // A skip of 0 never warns. A skip equal to the target's length does: skipping to beat 16
        // of a 16-beat song lands on its end. A NaN skip fails both comparisons and passes
        // silently.
        const std::size_t line = item.file_line(jump.line);
        if (const SongItem *target = find_song(jump.target)) {
            const float target_length = length_of(*target);
            if (jump.skip > 0.0f && jump.skip >= target_length) {
                warn(item.origin, line,
                     fmt::format("{} skips to beat {} of song '{}', which ends at beat {}", label,
                                 jump.skip, jump.target, target_length));
            }
        } else {
            warn(item.origin, line, fmt::format("{} to unknown song '{}'", label, jump.target));
        }
        if (jump.transition) {
            if (bank_.motif(jump.transition->motif) == nullptr) {
                warn(item.origin, line,
                     fmt::format("{} via unknown motif '{}'", label, jump.transition->motif));
            }
            // A transition sound passes if the bank holds it or it names a default instrument.
            if (bank_.sound(jump.transition->sound) == nullptr &&
                !song::default_instrument(jump.transition->sound)) {
                warn(item.origin, line,
                     fmt::format("{} via unknown sound '{}'", label, jump.transition->sound));
            }
        }
        if (jump.condition) {
            // Only conditions that read a parameter are checked; other condition sources carry no
            // name to look up.
            if (const auto *param =
                    std::get_if<song::ConditionSource::Param>(&jump.condition->source.kind)) {
                check_param(item.origin, line, "condition", param->name);
            }
        }
    }

    void check_song(const SongItem &item, float length) {
        const song::Song &song = item.value;
        // Only the first condition-free jump is remembered. With three such jumps, the second and
        // third are each reported against the first.
        const song::Jump *unconditional = nullptr;
        for (const song::Jump &jump : song.jumps) {
            if (unconditional != nullptr) {
                warn(item.origin, item.file_line(jump.line),
                     fmt::format("jump to '{}' is never chosen: the jump to '{}' on line {} has no "
                                 "condition",
                                 jump.target, unconditional->target,
                                 item.file_line(unconditional->line)));
            }
            // A jump reported as never chosen is still fully checked, so its unknown target or
            // motif is reported as well.
            check_jump(item, jump, "jump");
            // Set after the warning above, so the unconditional jump itself is never reported as
            // shadowed.
            if (!jump.condition && unconditional == nullptr) {
                unconditional = &jump;
            }
        }
        for (const song::JumpAt &jump : song.jump_ats) {
            check_jump_at(item, jump, length);
        }
        if (song.tempo_param) {
            check_param(item.origin, item.file_line(song.tempo_param->line), "tempo",
                        song.tempo_param->name);
        }
        check_layers(item, length);
    }

    void check_jump_at(const SongItem &item, const song::JumpAt &jump, float length) {
        const std::size_t line = item.file_line(jump.line);
        if (const auto *beat = std::get_if<song::JumpPosition::Beat>(&jump.at.kind)) {
            // A strict comparison, unlike the `skip >=` test in `check_jump`: a jump-at exactly on
            // the song's last beat does not warn.
            if (beat->beat > length) {
                warn(item.origin, line,
                     fmt::format("jump-at beat {} lies beyond the end of song '{}' at beat {}",
                                 beat->beat, item.name, length));
            }
        } else {
            const std::string &name = std::get<song::JumpPosition::Marker>(jump.at.kind).name;
            const auto &markers = item.value.markers;
            // Only the first marker of that name is used.
            const auto marker = std::find_if(markers.begin(), markers.end(),
                                             [&](const song::Marker &m) { return m.name == name; });
            if (marker == markers.end()) {
                warn(item.origin, line, fmt::format("jump-at on unknown marker '{}'", name));
            } else if (marker->beat > length) {
                warn(item.origin, line,
                     fmt::format("jump-at marker '{}' at beat {} lies beyond the end of song '{}' "
                                 "at beat {}",
                                 name, marker->beat, item.name, length));
            }
        }
        check_jump(item, jump, "jump-at");
    }

    // Unknown layers, layers whose notes all start at or after the song's end, and a song
    // nobody hears.
    void check_layers(const SongItem &item, float length) {
        const song::Song &song = item.value;
        bool audible = false;
        for (std::size_t i = 0; i < song.layers.size(); ++i) {
            // Songs whose line list is shorter than their layer list fall back to `file_line(0)`
            // for the missing entries.
            const std::size_t line =
                item.file_line(i < song.layer_lines.size() ? song.layer_lines[i] : 0);
            const auto found = first_layer_.find(song.layers[i]);
            if (found == first_layer_.end()) {
                warn(item.origin, line, fmt::format("unknown layer '{}'", song.layers[i]));
                continue;
            }
            const LayerNotes &notes = notes_of(*found->second);
            // A layer that fails to flatten is reported at its own block and one with no notes is
            // not reported; neither counts as audible. A song whose only layer fails therefore
            // also gets the "no audible layer" warning.
            if (notes.error || notes.count == 0) {
                continue;
            }
            // A note that starts at the end frame is cut off by the end itself.
            if (!(notes.earliest < length)) {
                warn(item.origin, line,
                     fmt::format("layer '{}' has no note before the end of song '{}' at beat {}",
                                 song.layers[i], item.name, length));
                continue;
            }
            audible = true;
        }
        // This also fires for a song that lists no layers at all.
        if (!audible) {
            warn(item.origin, item.line, fmt::format("song '{}' has no audible layer", item.name));
        }
    }

    // Flattened once per layer, as the renderer would; a layer that cannot be placed is
    // reported at its own block.
    const LayerNotes &notes_of(const LayerItem &item) {
        // Cached by the item's address, so each layer is flattened once however many songs list
        // it.
        if (const auto known = layer_notes_.find(&item); known != layer_notes_.end()) {
            return known->second;
        }
        // Records first use, so `check_layer_params` visits layers in the order songs first
        // reached them.
        used_layers_.push_back(&item);
        LayerNotes notes;
        std::vector<PlacedNote> placed;
        if (auto flattened = flatten_into(placed, item.value, bank_); !flattened) {
            notes.error = to_string(flattened.error());
            warn(item.origin, item.line,
                 fmt::format("layer '{}' fails to render: {}", item.name, *notes.error));
        }
        notes.count = placed.size();
        for (const PlacedNote &note : placed) {
            // The explicit NaN test is needed because `fmin` would ignore a NaN. Once -infinity is
            // stored, every later `fmin` keeps it.
            notes.earliest = std::isnan(note.note.start)
                                 ? -std::numeric_limits<float>::infinity()
                                 : std::fmin(notes.earliest, note.note.start);
        }
        return layer_notes_.emplace(&item, std::move(notes)).first->second;
    }

    // A layer's own mix follows parameters only when a song plays it directly.
    void check_layer_params(const LayerItem &item) {
        const song::Layer &layer = item.value;
        if (layer.volume_binding) {
            check_param(item.origin, item.file_line(layer.volume_binding->line), "volume",
                        layer.volume_binding->param);
        }
        for (std::size_t i = 0; i < layer.effects.size(); ++i) {
            // The same fallback as for song layer lines when the effect line list runs short.
            const std::size_t line =
                item.file_line(i < layer.effect_lines.size() ? layer.effect_lines[i] : 0);
            std::visit(
                [&](const auto &effect) {
                    using T = std::decay_t<decltype(effect)>;
                    // Only the parameter-driven lowpass and highpass kinds carry a parameter name;
                    // every other effect kind is skipped.
                    if constexpr (std::is_same_v<T, song::Effect::LowpassParam> ||
                                  std::is_same_v<T, song::Effect::HighpassParam>) {
                        check_param(item.origin, line, "filter", effect.param);
                    }
                },
                layer.effects[i].kind);
        }
    }

    // Songs of the entry document that no chain of jumps leads to from the entry song. Imported
    // songs are a library: nobody need reach them.
    void check_reachability() {
        const auto &items = sections_.songs.items;
        if (items.empty()) {
            return;
        }
        std::vector<bool> reached(items.size(), false);
        // A breadth-first walk from the entry song, which is item 0.
        std::deque<std::size_t> queue{0};
        reached[0] = true;
        // Targets that are unknown are skipped here (`check_jump` reports them). Marking a song
        // before queueing it means each song is queued at most once, so cycles of jumps end.
        const auto visit = [&](const std::string &target) {
            const auto found = first_song_.find(target);
            if (found != first_song_.end() && !reached[found->second]) {
                reached[found->second] = true;
                queue.push_back(found->second);
            }
        };
        while (!queue.empty()) {
            const song::Song &song = items[queue.front()].value;
            queue.pop_front();
            // Jumps count whatever their conditions, so a song reachable only through a jump that
            // is never chosen still counts as reached.
            for (const song::Jump &jump : song.jumps) {
                visit(jump.target);
            }
            for (const song::JumpAt &jump : song.jump_ats) {
                visit(jump.target);
            }
        }
        for (std::size_t i = 0; i < items.size(); ++i) {
            const SongItem &item = items[i];
            // Only entry-document songs (no origin) can be reported.
            if (reached[i] || item.origin) {
                continue;
            }
            // `at` cannot throw: every song name was inserted in the constructor.
            const SongItem &first = items[first_song_.at(item.name)];
            // A later song that repeats a name is never reached, since jumps resolve to the first
            // definition. When that first definition is in the same entry document, the repeat is
            // reported as a duplicate; otherwise it is reported as unreachable.
            if (&first != &item && first.origin == item.origin) {
                warn(item.origin, item.line,
                     fmt::format("song '{}' is already defined on line {}; every jump reaches that "
                                 "one",
                                 item.name, first.line));
            } else {
                warn(item.origin, item.line,
                     fmt::format("song '{}' is never reached from the entry song '{}'", item.name,
                                 items[0].name));
            }
        }
    }

    // Declared before `bank_` so that the bank's initialiser sees a bound reference.
    const multisong::TrackSections &sections_;
    DocumentBank bank_;
    // Keys view the names stored in the sections.
    std::unordered_map<std::string_view, std::size_t> first_song_;
    std::unordered_map<std::string_view, const LayerItem *> first_layer_;
    std::unordered_set<std::string_view> params_;
    std::vector<float> lengths_;
    // The flattening results `notes_of` caches.
    std::unordered_map<const LayerItem *, LayerNotes> layer_notes_;
    // The layers that some song lists, in the order they were first used.
    std::vector<const LayerItem *> used_layers_;
    std::vector<LintWarning> warnings_;
};

} // namespace

// A fresh Linter per call, so no cached layer results carry over between programs.
std::vector<LintWarning> lint_program(const multisong::SongProgram &program) {
    return Linter(program).run();
}

} // namespace tunelet::track::player

/*
 * Ties the nine section lists of a track document to their block parsers and runs the operations
 * that span every list. try_parse_into walks the lists through for_each_list and picks the one
 * whose section name matches. It parses that list's blocks with the parser that parser_for selects
 * by item type. merge_first_wins and set_origin apply the matching SectionList operation to each
 * list in the fixed order. qualify_collisions first gathers renames from all lists into one map
 * and only then applies that map to every imported list.
 */
#include "track/multisong/track_sections.hpp"

#include "track/multisong/block_parsers.hpp"

namespace tunelet::track::multisong {

namespace {

// Each list's block parser, by its item type. Only declared in general: a section without a
// parser fails to link.
template <class T> document::BlockParser<T> parser_for();
template <> document::BlockParser<song::Song> parser_for<song::Song>() {
    return parse_song;
}
template <> document::BlockParser<song::Layer> parser_for<song::Layer>() {
    return parse_layer;
}
template <> document::BlockParser<song::Sound> parser_for<song::Sound>() {
    return parse_sound;
}
template <> document::BlockParser<song::Tuning> parser_for<song::Tuning>() {
    return parse_tuning;
}
template <> document::BlockParser<song::Wave> parser_for<song::Wave>() {
    return parse_wave;
}
template <> document::BlockParser<song::SubtitleTrack> parser_for<song::SubtitleTrack>() {
    return parse_subtitle_track;
}
template <> document::BlockParser<song::Motif> parser_for<song::Motif>() {
    return parse_motif;
}
template <> document::BlockParser<song::Snapshot> parser_for<song::Snapshot>() {
    return parse_snapshot;
}
template <> document::BlockParser<song::ReverbPreset> parser_for<song::ReverbPreset>() {
    return parse_reverb_preset;
}

} // namespace

// Returns true when a list took the blocks, false when no list has this name, or the parse error.
// A section that appears again appends its items and preamble after those of the earlier
// occurrences.
Result<bool, document::ParseError>
TrackSections::try_parse_into(const std::string &name, const std::vector<std::string> &preamble,
                              const std::vector<document::Instance> &blocks) {
    bool claimed = false;
    std::optional<document::ParseError> error;
    for_each_list([&](std::string_view section, auto &list) {
        // Names are compared exactly, and once a list has claimed the section the remaining visits
        // do nothing.
        if (claimed || section != name) {
            return;
        }
        claimed = true;
        using List = std::decay_t<decltype(list)>;
        using Item = std::decay_t<decltype(list.items.front().value)>;
        // Item is deduced from the list's element type, so parser_for picks its specialisation at
        // compile time.
        auto parsed = List::from_blocks(blocks, parser_for<Item>());
        // On failure the list is left untouched, because nothing from this section has been
        // appended yet.
        if (!parsed) {
            error = std::move(parsed).error();
            return;
        }
        // An empty list takes the parsed vector whole. Otherwise the new items are moved in after
        // the existing ones, so earlier sections keep their place first.
        if (list.items.empty()) {
            list.items = std::move(parsed->items);
        } else {
            list.items.reserve(list.items.size() + parsed->items.size());
            for (auto &item : parsed->items) {
                list.items.push_back(std::move(item));
            }
        }
        list.preamble.insert(list.preamble.end(), preamble.begin(), preamble.end());
    });
    if (error) {
        return unexpected(std::move(*error));
    }
    return claimed;
}

// Delegates list by list in the fixed order. The lists of other are moved from and should not be
// used afterwards.
void TrackSections::merge_first_wins(TrackSections &&other) {
    songs.merge_first_wins(std::move(other.songs));
    layers.merge_first_wins(std::move(other.layers));
    sounds.merge_first_wins(std::move(other.sounds));
    tunings.merge_first_wins(std::move(other.tunings));
    waves.merge_first_wins(std::move(other.waves));
    subtitles.merge_first_wins(std::move(other.subtitles));
    motifs.merge_first_wins(std::move(other.motifs));
    snapshots.merge_first_wins(std::move(other.snapshots));
    reverb.merge_first_wins(std::move(other.reverb));
}

void TrackSections::set_origin(const std::filesystem::path &path) {
    for_each_list([&](std::string_view, auto &list) { list.set_origin(path); });
}

void TrackSections::qualify_collisions(const TrackSections &existing, TrackSections &imported,
                                       std::string_view alias) {
    // One map serves every list, so a name renamed in one list is also rewritten where other
    // imported lists refer to it.
    document::RenameMap renames;
    const auto collect = [&](const auto &imported_list, const auto &existing_list) {
        using List = std::decay_t<decltype(imported_list)>;
        for (auto &[old_name, new_name] : List::collisions(imported_list, existing_list, alias)) {
            renames.emplace(std::move(old_name), std::move(new_name));
        }
    };
    collect(imported.songs, existing.songs);
    collect(imported.layers, existing.layers);
    collect(imported.sounds, existing.sounds);
    collect(imported.tunings, existing.tunings);
    collect(imported.waves, existing.waves);
    collect(imported.subtitles, existing.subtitles);
    collect(imported.motifs, existing.motifs);
    collect(imported.snapshots, existing.snapshots);
    collect(imported.reverb, existing.reverb);
    // Renames are applied only after every list has been checked, so each rename reaches the
    // references in all imported lists.
    imported.for_each_list([&](std::string_view, auto &list) { list.apply_renames(renames); });
}

} // namespace tunelet::track::multisong

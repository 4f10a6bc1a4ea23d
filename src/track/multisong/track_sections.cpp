#include "track/multisong/track_sections.hpp"

namespace tunelet::track::multisong {

Result<bool, document::ParseError>
TrackSections::try_parse_into(const std::string &name, const std::vector<std::string> &preamble,
                              const std::vector<document::Instance> &blocks) {
    bool claimed = false;
    std::optional<document::ParseError> error;
    for_each_list([&](std::string_view section, auto &list) {
        if (claimed || section != name) {
            return;
        }
        claimed = true;
        using List = std::decay_t<decltype(list)>;
        auto parsed = List::from_blocks(blocks);
        if (!parsed) {
            error = std::move(parsed).error();
            return;
        }
        for (auto &item : parsed->items) {
            list.items.push_back(std::move(item));
        }
        list.preamble.insert(list.preamble.end(), preamble.begin(), preamble.end());
    });
    if (error) {
        return unexpected(std::move(*error));
    }
    return claimed;
}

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

} // namespace tunelet::track::multisong

#pragma once

// The section set of track documents: nine lists, always visited in this fixed order.

#include "document/section_list.hpp"
#include "song/motif.hpp"
#include "song/note/layer.hpp"
#include "song/reverb.hpp"
#include "song/snapshot.hpp"
#include "song/song.hpp"
#include "song/sound.hpp"
#include "song/subtitle.hpp"
#include "song/tuning.hpp"
#include "song/wave.hpp"

#include <filesystem>
#include <string_view>

namespace tunelet::track::multisong {

struct TrackSections {
    document::SectionList<song::Song> songs;
    document::SectionList<song::Layer> layers;
    document::SectionList<song::Sound> sounds;
    document::SectionList<song::Tuning> tunings;
    document::SectionList<song::Wave> waves;
    document::SectionList<song::SubtitleTrack> subtitles;
    document::SectionList<song::Motif> motifs;
    document::SectionList<song::Snapshot> snapshots;
    document::SectionList<song::ReverbPreset> reverb;

    // Calls f(section name, list) for the nine lists in the fixed order.
    template <class F> void for_each_list(F &&f) {
        f(std::string_view("Songs"), songs);
        f(std::string_view("Layers"), layers);
        f(std::string_view("Sounds"), sounds);
        f(std::string_view("Tunings"), tunings);
        f(std::string_view("Waves"), waves);
        f(std::string_view("Subtitles"), subtitles);
        f(std::string_view("Motifs"), motifs);
        f(std::string_view("Snapshots"), snapshots);
        f(std::string_view("Reverb"), reverb);
    }
    template <class F> void for_each_list(F &&f) const {
        const_cast<TrackSections *>(this)->for_each_list(
            [&](std::string_view name, const auto &list) { f(name, list); });
    }

    Result<bool, document::ParseError>
    try_parse_into(const std::string &name, const std::vector<std::string> &preamble,
                   const std::vector<document::Instance> &blocks);
    void merge_first_wins(TrackSections &&other);
    // Marks every item that has no origin yet as coming from the imported document `path`.
    void set_origin(const std::filesystem::path &path);
    // Gives the imported items whose names collide with the entry document's the name
    // "alias::name", and rewrites the imported references to them, with one map for all lists.
    static void qualify_collisions(const TrackSections &existing, TrackSections &imported,
                                   std::string_view alias);
};

static_assert(document::Sections<TrackSections>);

using TrackDocument = document::Document<TrackSections>;

} // namespace tunelet::track::multisong

#pragma once

// Read-only name lookups over one loaded document for the renderer. Every lookup takes the
// first item of that exact name in its section's list.

#include "track/multisong/track_sections.hpp"

#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace tunelet::track::player {

class DocumentBank {
public:
    // The sections must outlive the bank.
    // The sections must outlive the bank, and must not change once a motif has been looked up.
    explicit DocumentBank(const multisong::TrackSections &sections);

    const song::Sound *sound(std::string_view name) const;
    const song::Wave *wave(std::string_view name) const;
    const song::Tuning *tuning(std::string_view name) const;
    const song::Motif *motif(std::string_view name) const;
    const song::Layer *layer(std::string_view name) const;
    const song::ReverbPreset *reverb_preset(std::string_view name) const;

    const multisong::TrackSections &sections() const { return *sections_; }

private:
    const multisong::TrackSections *sections_;
    // Placements look motifs up once per instance, and a document may hold tens of thousands:
    // an index, built on the first lookup (render threads share the bank), shared by copies.
    struct MotifIndex {
        std::once_flag built;
        std::unordered_map<std::string_view, const song::Motif *> motifs;
    };
    std::shared_ptr<MotifIndex> motif_index_;
};

} // namespace tunelet::track::player

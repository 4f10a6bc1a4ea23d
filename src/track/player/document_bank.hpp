#pragma once

// Read-only name lookups over one loaded document for the renderer. Every lookup takes the
// first item of that exact name in its section's list.

#include "track/multisong/track_sections.hpp"

#include <string_view>

namespace tunelet::track::player {

class DocumentBank {
public:
    // The sections must outlive the bank.
    explicit DocumentBank(const multisong::TrackSections &sections) : sections_(&sections) {}

    const song::Sound *sound(std::string_view name) const;
    const song::Wave *wave(std::string_view name) const;
    const song::Tuning *tuning(std::string_view name) const;
    const song::Motif *motif(std::string_view name) const;
    const song::Layer *layer(std::string_view name) const;
    const song::ReverbPreset *reverb_preset(std::string_view name) const;

    const multisong::TrackSections &sections() const { return *sections_; }

private:
    const multisong::TrackSections *sections_;
};

} // namespace tunelet::track::player

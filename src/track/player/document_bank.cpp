/*
 * Answers name lookups over one document's sections. Most lookups go straight to the section's own
 * find, while motifs go through a hash index that is built once, on first use, and shared by
 * copies of the bank.
 */
#include "track/player/document_bank.hpp"

namespace tunelet::track::player {

DocumentBank::DocumentBank(const multisong::TrackSections &sections)
    : sections_(&sections), motif_index_(std::make_shared<MotifIndex>()) {}

const song::Sound *DocumentBank::sound(std::string_view name) const {
    return sections_->sounds.find(name);
}

const song::Wave *DocumentBank::wave(std::string_view name) const {
    return sections_->waves.find(name);
}

const song::Tuning *DocumentBank::tuning(std::string_view name) const {
    return sections_->tunings.find(name);
}

const song::Motif *DocumentBank::motif(std::string_view name) const {
    MotifIndex &index = *motif_index_;
    // call_once lets render threads race into the first motif lookup while only one of them builds
    // the map. The string_view keys point at the items' own names, so the list must stay put
    // afterwards.
    std::call_once(index.built, [&] {
        index.motifs.reserve(sections_->motifs.items.size());
        for (const auto &item : sections_->motifs.items) {
            index.motifs.emplace(item.name, &item.value); // the first of a name stays
        }
    });
    const auto found = index.motifs.find(name);
    return found == index.motifs.end() ? nullptr : found->second;
}

const song::Layer *DocumentBank::layer(std::string_view name) const {
    return sections_->layers.find(name);
}

const song::ReverbPreset *DocumentBank::reverb_preset(std::string_view name) const {
    return sections_->reverb.find(name);
}

} // namespace tunelet::track::player

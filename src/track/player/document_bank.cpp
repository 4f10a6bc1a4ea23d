#include "track/player/document_bank.hpp"

namespace tunelet::track::player {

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
    return sections_->motifs.find(name);
}

const song::Layer *DocumentBank::layer(std::string_view name) const {
    return sections_->layers.find(name);
}

const song::ReverbPreset *DocumentBank::reverb_preset(std::string_view name) const {
    return sections_->reverb.find(name);
}

} // namespace tunelet::track::player

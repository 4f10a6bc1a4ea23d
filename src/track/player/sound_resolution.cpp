/*
 * Resolves names to sounds and wave tables, each lookup trying the document's bank first and a
 * built-in second, and failing with an error that carries the name. resolve_waves builds one table
 * per harmonic and stops at the first name that resolves to nothing.
 */
#include "track/player/sound_resolution.hpp"

#include "song/instruments.hpp"

namespace tunelet::track::player {

Result<song::Sound, PlayerError> resolve_sound(const DocumentBank &bank, std::string_view name) {
    if (const song::Sound *sound = bank.sound(name)) {
        return *sound;
    }
    if (auto instrument = song::default_instrument(name)) {
        return std::move(*instrument);
    }
    return unexpected(PlayerError{PlayerError::UnknownSound{std::string(name)}});
}

Result<synth::WaveTable, PlayerError> resolve_table(const DocumentBank &bank,
                                                    std::string_view name) {
    if (const song::Wave *wave = bank.wave(name)) {
        return synth::sample_wave(wave->points, synth::k_table_size);
    }
    if (auto table = synth::standard_waveform(name, synth::k_table_size)) {
        return std::move(*table);
    }
    return unexpected(PlayerError{PlayerError::UnknownWave{std::string(name)}});
}

Result<synth::WaveTables, PlayerError> resolve_waves(const DocumentBank &bank,
                                                     const song::Sound &sound) {
    synth::WaveTables tables;
    tables.reserve(sound.harmonics.size());
    for (const song::Harmonic &harmonic : sound.harmonics) {
        // A zero, negative or NaN duty fails this test and falls through to the lookup by name.
        if (harmonic.duty > 0.0f) {
            tables.push_back(synth::pulse_table(harmonic.duty));
            continue;
        }
        auto table = resolve_table(bank, harmonic.name);
        if (!table) {
            // The tables built so far are dropped and the failing name's error is returned as it
            // is.
            return unexpected(std::move(table).error());
        }
        tables.push_back(std::move(*table));
    }
    return tables;
}

} // namespace tunelet::track::player

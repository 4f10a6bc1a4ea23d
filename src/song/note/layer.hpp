#pragma once

// One voice of a song's arrangement: notes and placements on a beat timeline, with its mix.

#include "base/result.hpp"
#include "document/rename_map.hpp"
#include "song/effect.hpp"
#include "song/note/note.hpp"
#include "song/note/placement.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tunelet::song {

// The layer's volume follows a song parameter: value x scale, never below 0.
struct VolumeBinding {
    std::string param;
    float scale = 1.0f;
    std::size_t line = 0; // body line of the directive, from 1; 0 when not read from a block
};

struct Layer {
    static constexpr bool takes_block_name = true;

    std::string name;
    std::vector<Note> notes; // sorted by start, stably
    std::vector<MotifInstance> motifs;
    std::vector<SubtrackInstance> subtracks;
    std::vector<Effect> effects; // the chain, in the order written
    // The body line of each effect's directive, from 1, in the order of `effects`; a layer built
    // in code may leave it short.
    std::vector<std::size_t> effect_lines;
    std::optional<VolumeBinding> volume_binding;
    std::optional<std::string> tuning;
    std::optional<float> loop; // beats
    float volume = 1.0f;
    float pan = 0.0f;
    float loop_skip = 0.0f; // beats
    float root = 440.0f;    // hertz
    bool mute = false;
    bool solo = false;

    // Its own name, its tuning, the sounds, motifs, layers and tunings its notes and placements
    // name, and the reverb presets of its effects.
    void rename_references(const document::RenameMap &renames);
};

// A structural error of a layer block.
struct LayerBodyError {
    enum class Kind { CurveWithoutNote, OverrideWithoutPlacement };
    Kind kind;
};

std::string to_string(const LayerBodyError &error);

} // namespace tunelet::song

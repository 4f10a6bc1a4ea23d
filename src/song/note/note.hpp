#pragma once

// A sounding event, its pitch trajectory and the records that change notes of placed content.

#include "base/curve.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tunelet::song {

using PointList = std::vector<base::WavePoint>;

// One piece of a pitch trajectory: the offset moves by `delta` steps over `length` beats.
struct NoteSegment {
    float delta = 0.0f;
    float length = 0.0f;
    base::Curve curve = base::Curve::ease();

    bool operator==(const NoteSegment &) const = default;
};

// A whole trajectory: the note keeps its last segment apart, so there is always one.
struct Trajectory {
    std::vector<NoteSegment> segments;
    NoteSegment last;

    bool operator==(const Trajectory &) const = default;
};

struct NoteOverride {
    std::size_t index = 0;
    std::optional<PointList> pitch_curve;
    std::optional<std::string> text;
    std::optional<float> pitch;
    std::optional<float> start;
    std::optional<float> duration;
    std::optional<float> glide;
    std::optional<float> volume;
    bool skip = false;
};

// What a note line's options say; a line without options gives these defaults.
struct NoteOptions {
    PointList pitch_curve;
    PointList volume_curve;
    std::string text;
    base::Arpeggio arpeggio;
    float volume = 1.0f;
    std::uint32_t pitch_repeat = 0;
    std::uint32_t volume_repeat = 0;
    bool text_flag = false;
};

struct Note {
    std::string sound;
    std::vector<NoteSegment> segments; // the trajectory except its last segment
    PointList volume_curve;
    std::string text;
    base::Arpeggio arpeggio;
    float pitch = 0.0f;
    float start = 0.0f;
    NoteSegment last_segment;
    float volume = 1.0f;
    std::uint32_t pitch_repeat = 0; // 0 and 1 both mean once
    std::uint32_t volume_repeat = 0;
    bool text_flag = false;

    // A plain note of that length with the given options' values; the option's pitch curve is
    // applied over the duration.
    static Note with_options(std::string sound, float start, float pitch, float duration,
                             NoteOptions options);

    // The lengths of the segments in order, then the last segment's.
    float duration() const;
    // The points whose trajectory this note has: the inverse of `trajectory_from_curve`.
    PointList pitch_curve() const;
    // A copy with the override's fields applied; an unchanged copy without one.
    Note apply_override(const NoteOverride *override_) const;

    void set_trajectory(Trajectory trajectory);

    bool operator==(const Note &) const = default;
};

// Segments that follow the points over a total length; nothing is clamped.
Trajectory trajectory_from_curve(const PointList &points, float total);

// Rebuilds the note's segments from a pitch curve over its current duration.
void set_pitch_curve(Note &note, const PointList &points);

} // namespace tunelet::song

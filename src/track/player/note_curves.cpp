/*
 * Builds the point lists a voice follows for one note. `repeat_envelope` tiles a curve across
 * 0..1, and the two envelope builders each repeat the note's curve and then rewrite every point's
 * y as a frequency or a gain. When the curve has no points, each builder returns one point at x 0.
 */
#include "track/player/note_curves.hpp"

#include "track/player/pitch.hpp"

#include <cmath>

namespace tunelet::track::player {

using base::Curve;
using base::WavePoint;

song::PointList repeat_envelope(const song::PointList &points, std::uint32_t count) {
    // The input comes back as it is, so a count of 0 does not empty the curve.
    if (count <= 1 || points.empty()) {
        return points;
    }
    const float copies = static_cast<float>(count);
    const float scale = 1.0f / copies;
    song::PointList repeated;
    repeated.reserve(points.size() * count);
    for (std::uint32_t j = 0; j < count; ++j) {
        const float shift = static_cast<float>(j) / copies;
        for (const WavePoint &point : points) {
            // Each copy j is scaled by 1/count and shifted by j/count. With points at x 0 and 1
            // and a count of 2, the result is x 0, 0.5, 0.5 and 1. The y values and curve shapes
            // are unchanged.
            repeated.push_back({std::fma(point.x, scale, shift), point.y, point.curve});
        }
    }
    return repeated;
}

song::PointList frequency_envelope(const song::Note &note, const song::Tuning &tuning, float root,
                                   float detune_offset) {
    song::PointList points = repeat_envelope(note.pitch_curve(), note.pitch_repeat);
    const float pitch = note.pitch + detune_offset;
    if (points.empty()) {
        return {{0.0f, root * pitch_ratio(tuning, pitch), Curve::linear()}};
    }
    for (WavePoint &point : points) {
        // Each point's y is read as an offset added to the detuned pitch and is replaced by the
        // resulting frequency.
        point.y = root * pitch_ratio(tuning, pitch + point.y);
    }
    return points;
}

song::PointList volume_envelope(const song::Note &note, float factor) {
    song::PointList points = repeat_envelope(note.volume_curve, note.volume_repeat);
    if (points.empty()) {
        return {{0.0f, factor * note.volume, Curve::linear()}};
    }
    for (WavePoint &point : points) {
        // Curve value × note volume × factor. For example, 0.5 × 0.8 × 2 gives 0.8.
        point.y = point.y * note.volume * factor;
    }
    return points;
}

} // namespace tunelet::track::player

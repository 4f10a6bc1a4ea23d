/*
 * Builds notes and converts between two forms of a pitch shape. A trajectory is a list of
 * segments, each a pitch delta over a length with a curve. A point list spans the note's time
 * normalized to 0..1. trajectory_from_curve turns points into segments for a given total length,
 * and pitch_curve turns segments back into points. apply_override rebuilds the trajectory when an
 * override changes the curve, the glide or the duration. The last segment is held apart from the
 * list, so a note always has at least one segment, and its duration is the sum of every length.
 */
#include "song/note/note.hpp"

namespace tunelet::song {

using base::Curve;
using base::WavePoint;

Note Note::with_options(std::string sound, float start, float pitch, float duration,
                        NoteOptions options) {
    Note note;
    note.sound = std::move(sound);
    note.pitch = pitch;
    note.start = start;
    // A flat last segment spanning the whole duration is set first, because set_pitch_curve scales
    // the points by note.duration(); with a duration of 2, the points are spread over 2.
    note.last_segment = NoteSegment{0.0f, duration, Curve::ease()};
    note.volume_curve = std::move(options.volume_curve);
    note.text = std::move(options.text);
    note.arpeggio = std::move(options.arpeggio);
    note.volume = options.volume;
    note.pitch_repeat = options.pitch_repeat;
    note.volume_repeat = options.volume_repeat;
    note.text_flag = options.text_flag;
    set_pitch_curve(note, options.pitch_curve);
    return note;
}

float Note::duration() const {
    float total = 0.0f;
    for (const NoteSegment &segment : segments) {
        total += segment.length;
    }
    return total + last_segment.length;
}

PointList Note::pitch_curve() const {
    // A flat note with a single segment reads back as an empty curve.
    if (segments.empty() && last_segment.delta == 0.0f) {
        return {};
    }
    const float total = duration();
    const auto fraction = [total](float t) { return total > 0.0f ? t / total : 0.0f; };
    PointList points;
    points.reserve(segments.size() + 2);
    float t = 0.0f;
    float y = 0.0f;
    const auto walk = [&](const NoteSegment &segment) {
        points.push_back(WavePoint{fraction(t), y, segment.curve});
        t += segment.length;
        y += segment.delta;
    };
    for (const NoteSegment &segment : segments) {
        walk(segment);
    }
    walk(last_segment);
    // The closing point sits at the full length, so its x is 1 unless the total is 0.
    points.push_back(WavePoint{fraction(t), y, Curve::linear()});
    // A leading instant step reads back as a curve that starts at the step's value.
    if (points.size() >= 2 && points[1].x == 0.0f) {
        points.erase(points.begin());
    }
    return points;
}

Note Note::apply_override(const NoteOverride *override_) const {
    Note note = *this;
    if (override_ == nullptr) {
        return note;
    }
    const NoteOverride &o = *override_;
    // Without an overridden duration, the shape is rebuilt over the note's current length.
    const float total = o.duration ? *o.duration : duration();
    if (o.pitch_curve) {
        note.set_trajectory(trajectory_from_curve(*o.pitch_curve, total));
    } else if (o.glide) {
        // A glide of 0 yields an empty curve, which is a single flat segment. A glide of 2 rises
        // eased from 0 to 2 across the whole note.
        const PointList glide = *o.glide == 0.0f ? PointList{}
                                                 : PointList{{0.0f, 0.0f, Curve::ease()},
                                                             {1.0f, *o.glide, Curve::linear()}};
        note.set_trajectory(trajectory_from_curve(glide, total));
    } else if (o.duration) {
        // When only the duration changes, the existing shape is stretched to the new length.
        note.set_trajectory(trajectory_from_curve(pitch_curve(), total));
    }
    if (o.pitch) {
        note.pitch = *o.pitch;
    }
    if (o.start) {
        note.start = *o.start;
    }
    if (o.volume) {
        note.volume = *o.volume;
    }
    if (o.text) {
        note.text = *o.text;
    }
    return note;
}

void Note::set_trajectory(Trajectory trajectory) {
    segments = std::move(trajectory.segments);
    last_segment = trajectory.last;
}

Trajectory trajectory_from_curve(const PointList &points, float total) {
    std::vector<NoteSegment> segments;
    float t_last = 0.0f;
    if (!points.empty()) {
        segments.reserve(points.size() + 2);
        const WavePoint &first = points.front();
        const float t0 = first.x * total;
        // A nonzero starting pitch becomes an instant step: a segment of length 0 carrying the
        // whole delta.
        if (!(first.y == 0.0f)) {
            segments.push_back({first.y, 0.0f, Curve::linear()});
        }
        if (t0 > 0.0f) {
            segments.push_back({0.0f, t0, Curve::ease()});
        }
        for (std::size_t i = 1; i < points.size(); ++i) {
            const WavePoint &from = points[i - 1];
            const WavePoint &to = points[i];
            segments.push_back({to.y - from.y, to.x * total - from.x * total, from.curve});
        }
        t_last = points.back().x * total;
    }
    // This adds a flat hold when the points end before the total, or a single flat segment when
    // there are no points, so back() below always has a segment to take. For example, with points
    // {0,0},{0.5,2} and a total of 4, the result is [{2,2}] with a last segment of {0,2}.
    if (total > t_last || segments.empty()) {
        segments.push_back({0.0f, total - t_last, Curve::ease()});
    }
    Trajectory trajectory;
    trajectory.last = segments.back();
    segments.pop_back();
    trajectory.segments = std::move(segments);
    return trajectory;
}

void set_pitch_curve(Note &note, const PointList &points) {
    note.set_trajectory(trajectory_from_curve(points, note.duration()));
}

} // namespace tunelet::song

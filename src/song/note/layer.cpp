#include "song/note/layer.hpp"

namespace tunelet::song {

std::string to_string(const LayerBodyError &error) {
    switch (error.kind) {
    case LayerBodyError::Kind::CurveWithoutNote:
        return "indented pitch/volume curve without a preceding note";
    case LayerBodyError::Kind::OverrideWithoutPlacement:
        return "indented override without a preceding motif or subtrack instance";
    }
    return {};
}

} // namespace tunelet::song

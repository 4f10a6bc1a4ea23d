/*
 * Turns each motif-block error kind into its message. The final empty return is reached only by a
 * value outside the enum.
 */
#include "song/motif.hpp"

namespace tunelet::song {

std::string to_string(const MotifBodyError &error) {
    switch (error.kind) {
    case MotifBodyError::Kind::NonCurveIndent:
        return "indented motif line must be a 'pitch'/'volume' curve";
    case MotifBodyError::Kind::CurveWithoutNote:
        return "indented curve without a preceding motif note";
    }
    return {};
}

} // namespace tunelet::song

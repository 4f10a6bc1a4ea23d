#pragma once

// The errors of the output's control side, each with its fixed display text.

#include <string>

namespace tunelet::system {

// A seek the audio side could not confirm.
struct SeekError {
    std::string message;

    static SeekError timed_out() { return {"the audio output did not answer the seek in time"}; }
    static SeekError output_stopped() { return {"the audio output has stopped"}; }
};

// Connecting a playback handle failed.
struct SinkError {
    std::string message;

    static SinkError no_output() { return {"no audio output"}; }
    static SinkError too_many_handles() { return {"too many playback handles"}; }
    static SinkError output_stopped() { return {"the audio output has stopped"}; }
    static SinkError no_converter(const std::string &why) {
        return {"could not create a rate converter: " + why};
    }
};

inline const std::string &to_string(const SeekError &error) {
    return error.message;
}
inline const std::string &to_string(const SinkError &error) {
    return error.message;
}

} // namespace tunelet::system

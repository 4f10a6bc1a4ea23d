#include "track/player/audio_file.hpp"

#include <fmt/format.h>
#include <mpg123.h>
#include <samplerate.h>
#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

namespace tunelet::track::player {

namespace {

// The decoder's own account of what went wrong.
using Failure = std::string;

std::string os_error_text(int error) {
    return std::generic_category().message(error);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void drop_non_finite(std::vector<float> &values) {
    for (float &value : values) {
        if (!std::isfinite(value)) {
            value = 0.0f;
        }
    }
}

// Gathers decoded frames as one channel at the decoded rate, converting as they arrive so that
// only the result is held in memory.
class MonoCollector {
public:
    static Result<MonoCollector, Failure> create(long source_rate, std::uint64_t max_frames) {
        MonoCollector collector(max_frames);
        if (source_rate == k_decoded_rate) {
            return collector;
        }
        const double ratio =
            static_cast<double>(k_decoded_rate) / static_cast<double>(std::max(source_rate, 1L));
        if (source_rate < 1 || src_is_valid_ratio(ratio) == 0) {
            return unexpected(Failure(fmt::format("unsupported sample rate {} Hz", source_rate)));
        }
        int error = 0;
        SRC_STATE *state = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &error);
        if (state == nullptr) {
            return unexpected(Failure(src_strerror(error)));
        }
        collector.converter_.reset(state);
        collector.ratio_ = ratio;
        return collector;
    }

    // `interleaved` holds `frames` frames of `channels` values.
    Result<void, Failure> add(const float *interleaved, std::size_t frames, std::size_t channels) {
        // The cap holds for the frames read too: a file at a very high rate would otherwise
        // be read and converted at length before its converted frames reached the cap.
        frames_read_ += frames;
        if (frames_read_ > max_frames_) {
            return unexpected(Failure(fmt::format("audio has more than {} frames", max_frames_)));
        }
        if (channels == 1) {
            mono_.assign(interleaved, interleaved + frames);
        } else {
            mono_.resize(frames);
            const auto count = static_cast<float>(channels);
            for (std::size_t i = 0; i < frames; ++i) {
                float sum = 0.0f;
                for (std::size_t c = 0; c < channels; ++c) {
                    sum += interleaved[i * channels + c];
                }
                mono_[i] = sum / count;
            }
        }
        // A float file may hold NaN or infinities (or values that overflow in the sum): each
        // would also spoil its neighbour through the interpolation, so it becomes silence.
        drop_non_finite(mono_);
        if (!converter_) {
            out_.insert(out_.end(), mono_.begin(), mono_.end());
            return check_length();
        }
        frames_in_ += frames;
        return convert(mono_.data(), frames, false);
    }

    Result<std::vector<float>, Failure> finish() && {
        if (converter_) {
            const float none = 0.0f;
            if (auto done = convert(&none, 0, true); !done) {
                return unexpected(std::move(done.error()));
            }
            // The converter's own count can fall a frame short of the exact ratio; a fixed
            // length (rounded to the nearest frame) keeps, say, 22050 Hz at exactly twice the
            // frames.
            const auto exact =
                static_cast<std::size_t>(std::llround(static_cast<double>(frames_in_) * ratio_));
            out_.resize(exact, 0.0f);
            // Finite values at the edge of the float range can overflow in the converter.
            drop_non_finite(out_);
            if (auto length = check_length(); !length) {
                return unexpected(std::move(length.error()));
            }
        }
        return std::move(out_);
    }

private:
    explicit MonoCollector(std::uint64_t max_frames)
        : converter_(nullptr, &src_delete), max_frames_(max_frames) {}

    Result<void, Failure> check_length() const {
        if (out_.size() > max_frames_) {
            return unexpected(Failure(fmt::format("audio is longer than {} seconds",
                                                  static_cast<double>(max_frames_) /
                                                      static_cast<double>(k_decoded_rate))));
        }
        return {};
    }

    // Feeds the converter until it has taken all of `in`; at the end of input, until it has
    // nothing more to give.
    Result<void, Failure> convert(const float *in, std::size_t frames, bool end) {
        while (true) {
            const std::size_t room =
                static_cast<std::size_t>(std::ceil(static_cast<double>(frames) * ratio_)) + 64;
            const std::size_t used = out_.size();
            out_.resize(used + room);
            SRC_DATA data{};
            data.data_in = in;
            data.input_frames = static_cast<long>(frames);
            data.data_out = out_.data() + used;
            data.output_frames = static_cast<long>(room);
            data.end_of_input = end ? 1 : 0;
            data.src_ratio = ratio_;
            const int error = src_process(converter_.get(), &data);
            out_.resize(used + static_cast<std::size_t>(data.output_frames_gen));
            if (error != 0) {
                return unexpected(Failure(src_strerror(error)));
            }
            if (auto length = check_length(); !length) {
                return length;
            }
            in += data.input_frames_used;
            frames -= static_cast<std::size_t>(data.input_frames_used);
            if (frames == 0 && (!end || data.output_frames_gen == 0)) {
                return {};
            }
        }
    }

    std::vector<float> mono_;
    std::vector<float> out_;
    std::unique_ptr<SRC_STATE, decltype(&src_delete)> converter_;
    double ratio_ = 1.0;
    std::uint64_t frames_in_ = 0;
    std::uint64_t frames_read_ = 0;
    std::uint64_t max_frames_;
};

// An MPEG audio frame header: sync bits, and no reserved version, layer, bitrate or rate.
bool is_mpeg_frame_header(const unsigned char *h) {
    return h[0] == 0xFF && (h[1] & 0xE0) == 0xE0 && ((h[1] >> 3) & 3) != 1 &&
           ((h[1] >> 1) & 3) != 0 && (h[2] >> 4) != 15 && ((h[2] >> 2) & 3) != 3;
}

// MPEG audio has no file header of its own: it starts with a frame, possibly after an ID3v2
// tag. Such files go to the MPEG decoder directly, which reads them to the end of the stream
// (libsndfile stops at its own length estimate, which a stream without a frame-count tag
// exceeds) and can be kept from printing warnings into the terminal.
bool looks_like_mpeg(int fd) {
    unsigned char head[10] = {};
    ssize_t n = ::pread(fd, head, sizeof head, 0);
    if (n == 10 && head[0] == 'I' && head[1] == 'D' && head[2] == '3') {
        const off_t size = (off_t{head[6] & 0x7Fu} << 21) | (off_t{head[7] & 0x7Fu} << 14) |
                           (off_t{head[8] & 0x7Fu} << 7) | off_t{head[9] & 0x7Fu};
        const off_t footer = (head[5] & 0x10) != 0 ? 10 : 0;
        n = ::pread(fd, head, 4, 10 + size + footer);
    }
    return n >= 4 && is_mpeg_frame_header(head);
}

Result<std::vector<float>, Failure> decode_mpeg(int fd, std::uint64_t max_frames) {
    static const bool initialised = [] {
        mpg123_init();
        return true;
    }();
    (void)initialised;

    int error = MPG123_OK;
    std::unique_ptr<mpg123_handle, decltype(&mpg123_delete)> handle(mpg123_new(nullptr, &error),
                                                                    &mpg123_delete);
    if (!handle) {
        return unexpected(Failure(mpg123_plain_strerror(error)));
    }
    mpg123_handle *h = handle.get();
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
    // Native rate and channel count, as floats; the conversion to the render format is ours.
    mpg123_format_none(h);
    const long *rates = nullptr;
    std::size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (std::size_t i = 0; i < rate_count; ++i) {
        mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    }
    if (::lseek(fd, 0, SEEK_SET) < 0 || mpg123_open_fd(h, fd) != MPG123_OK) {
        return unexpected(Failure(mpg123_strerror(h)));
    }
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK) {
        const Failure failure = mpg123_strerror(h);
        mpg123_close(h);
        return unexpected(failure);
    }
    auto collector = MonoCollector::create(rate, max_frames);
    if (!collector) {
        mpg123_close(h);
        return unexpected(std::move(collector.error()));
    }

    const auto frame_bytes = static_cast<std::size_t>(channels) * sizeof(float);
    std::vector<float> buffer(8192 * static_cast<std::size_t>(channels));
    auto *bytes = reinterpret_cast<unsigned char *>(buffer.data());
    const std::size_t capacity = buffer.size() * sizeof(float);
    std::size_t carried = 0; // bytes of an incomplete frame kept at the front
    while (true) {
        std::size_t done = 0;
        const int status = mpg123_read(h, bytes + carried, capacity - carried, &done);
        const std::size_t have = carried + done;
        const std::size_t frames = have / frame_bytes;
        if (frames > 0) {
            if (auto added =
                    collector->add(buffer.data(), frames, static_cast<std::size_t>(channels));
                !added) {
                mpg123_close(h);
                return unexpected(std::move(added.error()));
            }
        }
        carried = have - frames * frame_bytes;
        std::memmove(bytes, bytes + frames * frame_bytes, carried);
        if (status == MPG123_DONE) {
            break;
        }
        if (status == MPG123_NEW_FORMAT) {
            long next_rate = 0;
            int next_channels = 0;
            mpg123_getformat(h, &next_rate, &next_channels, &encoding);
            if (next_rate != rate || next_channels != channels) {
                mpg123_close(h);
                return unexpected(Failure("the audio format changes within the stream"));
            }
        } else if (status != MPG123_OK) {
            const Failure failure = mpg123_strerror(h);
            mpg123_close(h);
            return unexpected(failure);
        }
    }
    mpg123_close(h);
    return std::move(*collector).finish();
}

Result<std::vector<float>, Failure> decode_sndfile(SNDFILE *file, const SF_INFO &info,
                                                   std::uint64_t max_frames) {
    auto collector = MonoCollector::create(info.samplerate, max_frames);
    if (!collector) {
        return unexpected(std::move(collector.error()));
    }
    const auto channels = static_cast<std::size_t>(info.channels);
    constexpr sf_count_t k_chunk = 4096;
    std::vector<float> buffer(static_cast<std::size_t>(k_chunk) * channels);
    // Read until the decoder runs dry rather than trusting the declared frame count.
    while (true) {
        const sf_count_t frames = sf_readf_float(file, buffer.data(), k_chunk);
        if (frames <= 0) {
            break;
        }
        if (auto added = collector->add(buffer.data(), static_cast<std::size_t>(frames), channels);
            !added) {
            return unexpected(std::move(added.error()));
        }
    }
    if (sf_error(file) != SF_ERR_NO_ERROR) {
        return unexpected(Failure(sf_strerror(file)));
    }
    return std::move(*collector).finish();
}

Result<std::vector<float>, Failure> decode(int fd, std::uint64_t max_frames) {
    if (looks_like_mpeg(fd)) {
        return decode_mpeg(fd, max_frames);
    }
    SF_INFO info{};
    SNDFILE *file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (file == nullptr) {
        return unexpected(Failure(sf_strerror(nullptr)));
    }
    std::unique_ptr<SNDFILE, decltype(&sf_close)> owner(file, &sf_close);
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        owner.reset();
        return decode_mpeg(fd, max_frames);
    }
    if (info.channels < 1 || info.samplerate < 1) {
        return unexpected(Failure("the file has no channels or no sample rate"));
    }
    return decode_sndfile(file, info, max_frames);
}

} // namespace

Result<std::vector<float>, PlayerError> decode_audio_file(const std::filesystem::path &path,
                                                          std::uint64_t max_frames) {
    const auto open_error = [&](std::string text) {
        return unexpected(PlayerError{PlayerError::OpenAudio{path.string(), std::move(text)}});
    };
    // Non-blocking, so that a named pipe without a writer cannot hang the render.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        return open_error(os_error_text(errno));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return open_error(os_error_text(errno));
    }
    // Linux opens a directory for reading without complaint; say what reading it would.
    if (S_ISDIR(status.st_mode)) {
        return open_error(os_error_text(EISDIR));
    }
    const auto decode_error = [&](std::string text) {
        return unexpected(PlayerError{PlayerError::DecodeAudio{path.string(), std::move(text)}});
    };
    // Devices and pipes can stream without end; a sample is a file.
    if (!S_ISREG(status.st_mode)) {
        return decode_error("not a regular file");
    }
    auto decoded = decode(fd.get(), max_frames);
    if (!decoded) {
        return decode_error(std::move(decoded.error()));
    }
    return std::move(*decoded);
}

} // namespace tunelet::track::player

/*
 * Loads document text from the local file system with POSIX calls, refusing std: paths and
 * URL-like paths before touching the disk. read_source opens the file non-blocking, checks with
 * fstat that it is a regular file within k_max_document_bytes, reads it in 64 KiB chunks, then
 * requires valid UTF-8 and drops a leading byte-order mark. TrackLoader wraps read_source for the
 * import callback: successes are logged in read order, failures yield nothing, and only the first
 * std: failure is kept.
 */
#include "track/format/source.hpp"

#include "document/text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tunelet::track::format {

// A path counts as std: only when its native bytes are valid UTF-8; the prefix test is on raw
// bytes.
bool is_std_path(const std::filesystem::path &path) {
    const std::string &native = path.native();
    return text::is_valid_utf8(native) && native.starts_with("std:");
}

namespace {

// Makes a path printable for messages: a byte that decode_at reports as a one-byte invalid
// sequence becomes U+FFFD, and every other sequence is copied unchanged.
std::string lossy_utf8(const std::string &bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t length = 1;
        const char32_t c = text::decode_at(bytes, pos, length);
        if (c == 0xFFFD && length == 1) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(bytes, pos, length);
        }
        pos += length;
    }
    return out;
}

ParseError read_error(const std::filesystem::path &path, std::string error) {
    return ParseError{ParseError::ImportRead{path, std::move(error)}};
}

} // namespace

Result<std::string, ParseError> read_source(const std::filesystem::path &path) {
    if (is_std_path(path)) {
        return unexpected(
            read_error(path, "unknown std import (enable the 'std-instruments' feature)"));
    }
    const std::string display = lossy_utf8(path.native());
    // Any "://" anywhere in the path is taken as a download request, and the printable form is
    // what the message shows as the URL.
    if (display.find("://") != std::string::npos) {
        return unexpected(
            ParseError{ParseError::ImportDownload{display, "the 'online' feature is disabled"}});
    }
    // The system call would stop at a NUL byte and read some other file.
    if (path.native().find('\0') != std::string::npos) {
        return unexpected(read_error(path, std::strerror(EINVAL)));
    }
    // Non-blocking, so that opening a named pipe without a writer cannot hang the load.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return unexpected(read_error(path, std::strerror(errno)));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int saved = errno;
        ::close(fd);
        return unexpected(read_error(path, std::strerror(saved)));
    }
    // Pipes and devices can stream without end (or never answer); a document is a file.
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return unexpected(read_error(path, std::strerror(EISDIR)));
    }
    const std::string too_large =
        fmt::format("the document is larger than {} MB", k_max_document_bytes >> 20);
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return unexpected(read_error(path, "not a regular file"));
    }
    if (static_cast<std::uint64_t>(info.st_size) > k_max_document_bytes) {
        ::close(fd);
        return unexpected(read_error(path, too_large));
    }
    std::string content;
    // The size was bounded just above, so this reservation cannot exceed k_max_document_bytes.
    content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    while (true) {
        // Each call reads at most 64 KiB; zero means end of file, and an interrupted call is
        // retried, not reported.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int saved = errno;
            ::close(fd);
            return unexpected(read_error(path, std::strerror(saved)));
        }
        if (n == 0) {
            break;
        }
        // A file may grow while it is read.
        if (content.size() + static_cast<std::size_t>(n) > k_max_document_bytes) {
            ::close(fd);
            return unexpected(read_error(path, too_large));
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // A byte-order mark is itself valid UTF-8, so it passes this check and is removed afterwards.
    if (!text::is_valid_utf8(content)) {
        return unexpected(read_error(path, "stream is not valid UTF-8"));
    }
    // Some editors begin UTF-8 text with a byte-order mark; it is not part of the document.
    if (content.starts_with("\xEF\xBB\xBF")) {
        content.erase(0, 3);
    }
    return content;
}

std::optional<std::string> TrackLoader::operator()(const std::filesystem::path &path,
                                                   bool /*refresh: sources are never fetched*/) {
    auto text = read_source(path);
    if (text) {
        read_.push_back(path);
        return std::move(*text);
    }
    // Failures of other paths are skipped silently; among std: failures only the first is kept,
    // and later ones leave it unchanged.
    if (is_std_path(path) && !recorded_) {
        recorded_ = std::move(text).error();
    }
    return std::nullopt;
}

} // namespace tunelet::track::format

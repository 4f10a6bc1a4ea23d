#pragma once

// The error of the whole load pipeline. Errors of other layers (the track format, the meta
// block) travel inside it as boxed objects that display themselves, so this module needs to
// know nothing about them.

#include <cstddef>
#include <memory>
#include <string>
#include <variant>

namespace tunelet {

class ErrorObject {
public:
    virtual ~ErrorObject() = default;
    virtual std::string to_string() const = 0;
};

namespace detail {
// Found by argument-dependent lookup in the error type's own namespace.
template <class E> std::string display(const E &error) {
    return to_string(error);
}
} // namespace detail

template <class E> class BoxedError final : public ErrorObject {
public:
    explicit BoxedError(E error) : error_(std::move(error)) {}
    std::string to_string() const override { return detail::display(error_); }
    const E &get() const { return error_; }

private:
    E error_;
};

// A plain message, for errors whose text is all there is to them.
struct MessageError {
    std::string message;
};
inline std::string to_string(const MessageError &e) {
    return e.message;
}

using ErrorBox = std::shared_ptr<const ErrorObject>;

template <class E> ErrorBox box_error(E error) {
    return std::make_shared<BoxedError<E>>(std::move(error));
}

namespace document {

struct ParseError;

struct MissingEnclosingHeader {};
struct LineOutsideSection {
    std::string text;
};
struct Wrapped {
    ErrorBox error;
};
struct AtLine {
    ErrorBox error;
    std::size_t line = 0;
};
struct InImport {
    std::string path;
    std::shared_ptr<const ParseError> error;
};

struct ParseError {
    std::variant<MissingEnclosingHeader, LineOutsideSection, Wrapped, AtLine, InImport> kind;

    // The error with a block-relative line made a file line, given the block's first line.
    ParseError shifted(std::size_t first_line) const;

    // An error found inside a block at body line `line` (counted from 1).
    static ParseError at_line(std::size_t line, std::string message);
    template <class E> static ParseError wrap(E error) {
        return ParseError{Wrapped{box_error(std::move(error))}};
    }
    static ParseError in_import(std::string path, ParseError inner);

    // The boxed error of `Wrapped` or `AtLine`, when it holds an E.
    template <class E> const E *wrapped_as() const {
        const ErrorBox *box = nullptr;
        if (auto *w = std::get_if<Wrapped>(&kind)) {
            box = &w->error;
        } else if (auto *a = std::get_if<AtLine>(&kind)) {
            box = &a->error;
        }
        if (box == nullptr || !*box) {
            return nullptr;
        }
        auto *typed = dynamic_cast<const BoxedError<E> *>(box->get());
        return typed != nullptr ? &typed->get() : nullptr;
    }
};

std::string to_string(const ParseError &error);

} // namespace document
} // namespace tunelet

/*
 * Declares a document's metadata record and the errors that reading it can raise. Meta::from_block
 * fills the record from the preamble and subsection blocks.
 */
#pragma once

#include "base/result.hpp"
#include "document/parse_error.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tunelet::document {

struct Instance;

struct MetaError {
    struct EmptyValue {
        std::string name;
    };
    struct UnknownDirective {
        std::string name;
    };
    struct NotADirective {
        std::string line;
    };
    struct UnknownSubsection {
        std::string name;
    };
    // Tells which check failed, and carries the offending name or line for the message.
    std::variant<EmptyValue, UnknownDirective, NotADirective, UnknownSubsection> kind;
};

std::string to_string(const MetaError &error);

struct Meta {
    // Stays unset when the preamble has no such directive. The tags stay empty when there is no
    // Tags block.
    std::optional<std::string> title;
    std::optional<std::string> author;
    std::optional<std::string> description;
    std::vector<std::string> tags;

    static Result<Meta, ParseError> from_block(const std::vector<std::string> &preamble,
                                               const std::vector<Instance> &blocks);

    bool operator==(const Meta &) const = default;
};

} // namespace tunelet::document

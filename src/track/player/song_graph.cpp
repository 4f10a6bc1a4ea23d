/*
 * Turns a loaded program into Graphviz DOT text. `GraphWriter` first maps each song name to the
 * index of its first song, then writes one node per song, then each song's edges, then one red
 * node for every jump target that names no song. Edge labels are built line by line by
 * `clause_lines` and `condition_text` and joined by `label_of`, which relies on `dot_quote` to
 * escape each line. A song that `loops_in_mix` judges to loop, given the length `measured_length`
 * gets from the bank, is drawn with a self-edge in place of its jumps, while its jump-ats are
 * still drawn.
 */
#include "track/player/song_graph.hpp"

#include "track/player/document_bank.hpp"
#include "track/player/lint.hpp"
#include "track/player/song_entry.hpp"

#include <fmt/format.h>

#include <map>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tunelet::track::player {

namespace {

// Gives the operator as the source writes it; a value outside the six enumerators falls through to
// "?".
const char *comparison_text(song::Comparison comparison) {
    switch (comparison) {
    case song::Comparison::Less:
        return "<";
    case song::Comparison::LessOrEqual:
        return "<=";
    case song::Comparison::Greater:
        return ">";
    case song::Comparison::GreaterOrEqual:
        return ">=";
    case song::Comparison::Equal:
        return "==";
    case song::Comparison::NotEqual:
        return "!=";
    }
    return "?";
}

// The left side is the parameter's name, "plays", or "random" for any other source, so a condition
// reads like `if plays >= 3`.
std::string condition_text(const song::JumpCondition &condition) {
    std::string source;
    if (const auto *param = std::get_if<song::ConditionSource::Param>(&condition.source.kind)) {
        source = param->name;
    } else if (std::holds_alternative<song::ConditionSource::Plays>(condition.source.kind)) {
        source = "plays";
    } else {
        source = "random";
    }
    return fmt::format("if {} {} {}", source, comparison_text(condition.comparison),
                       condition.value);
}

// The clauses of a jump as its source writes them, one a line.
std::vector<std::string> clause_lines(const song::Jump &jump) {
    std::vector<std::string> lines;
    // A skip of 0 is left out of the label.
    if (jump.skip != 0.0f) {
        lines.push_back(fmt::format("skip {}", jump.skip));
    }
    // Only a carried or a set tempo writes a clause; any other tempo kind adds no line.
    if (const auto *carry = std::get_if<song::JumpTempo::Carry>(&jump.tempo.kind)) {
        lines.push_back(fmt::format("tempo *{}", carry->factor));
    } else if (const auto *set = std::get_if<song::JumpTempo::Set>(&jump.tempo.kind)) {
        lines.push_back(fmt::format("tempo {}", set->bpm));
    }
    if (jump.transition) {
        lines.push_back(
            fmt::format("via {} sound {}", jump.transition->motif, jump.transition->sound));
    }
    if (jump.condition) {
        lines.push_back(condition_text(*jump.condition));
    }
    return lines;
}

// Lines joined by DOT's own line break, `\n`, which must stay outside the quoting of the text.
std::string label_of(const std::vector<std::string> &lines) {
    // Each line is escaped by `dot_quote` and then stripped of its outer quotes (offset 1, length
    // size − 2), so all lines share one quoted string. For example {"skip 2", "if x < 1"} gives
    // "skip 2\nif x < 1". An empty list gives the empty label "".
    std::string label = "\"";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            label += "\\n";
        }
        const std::string quoted = dot_quote(lines[i]);
        label.append(quoted, 1, quoted.size() - 2);
    }
    label += '"';
    return label;
}

class GraphWriter {
public:
    // `emplace` never overwrites, so a duplicated name keeps the index of its first song. The keys
    // are views into `items_`, so the program must outlive the writer.
    explicit GraphWriter(const multisong::SongProgram &program)
        : items_(program.document.sections.songs.items), bank_(program.document.sections) {
        for (std::size_t i = 0; i < items_.size(); ++i) {
            first_song_.emplace(items_[i].name, i);
        }
    }

    std::string run() {
        // Nodes are named s0, s1, … by position; only the song at index 0 gets the double border.
        out_ = "digraph songs {\n";
        for (std::size_t i = 0; i < items_.size(); ++i) {
            out_ += fmt::format("    s{} [label={}{}];\n", i, dot_quote(items_[i].name),
                                i == 0 ? ", peripheries=2" : "");
        }
        for (std::size_t i = 0; i < items_.size(); ++i) {
            write_edges(i);
        }
        // These are written after all edges because `node_of` only fills `missing_` while the
        // edges are being written.
        for (const auto &[name, id] : missing_) {
            out_ += fmt::format("    m{} [label={}, style=dashed, color=red, fontcolor=red];\n", id,
                                dot_quote(name));
        }
        out_ += "}\n";
        // The text is moved out rather than copied; a second call starts over at the assignment
        // above.
        return std::move(out_);
    }

private:
    // The node a jump to `target` points at: the first song of that name, or a node of its own
    // for each name that names no song.
    std::string node_of(const std::string &target) {
        if (const auto found = first_song_.find(target); found != first_song_.end()) {
            return fmt::format("s{}", found->second);
        }
        // The id is the map's size before the insertion, so missing names get 0, 1, 2, … in the
        // order they are first met. A name met again keeps its first id.
        const auto [entry, added] = missing_.emplace(target, missing_.size());
        return fmt::format("m{}", entry->second);
    }

    void write_edges(std::size_t index) {
        const auto &item = items_[index];
        const song::Song &song = item.value;
        const std::string from = fmt::format("s{}", index);
        // For a looping song, its first jump holds the beat the loop starts from.
        if (loops_in_mix(song, item.name, measured_length(bank_, song))) {
            const float skip = song.jumps.front().skip;
            const std::string label =
                skip > 0.0f ? fmt::format("loop from beat {}", skip) : std::string("loop");
            out_ +=
                fmt::format("    {} -> {} [label={}, style=bold];\n", from, from, dot_quote(label));
        } else {
            for (const song::Jump &jump : song.jumps) {
                // An empty style leaves plain jumps drawn solid.
                write_edge(from, jump, clause_lines(jump), "");
            }
        }
        for (const song::JumpAt &jump : song.jump_ats) {
            // A jump-at's label starts with its position (a beat or a marker name), followed by
            // the same clauses as a plain jump.
            std::vector<std::string> lines{
                std::visit(
                    [](const auto &at) {
                        using T = std::decay_t<decltype(at)>;
                        if constexpr (std::is_same_v<T, song::JumpPosition::Beat>) {
                            return fmt::format("at beat {}", at.beat);
                        } else {
                            return fmt::format("at marker {}", at.name);
                        }
                    },
                    jump.at.kind),
            };
            for (std::string &line : clause_lines(jump)) {
                lines.push_back(std::move(line));
            }
            write_edge(from, jump, lines, ", style=dashed");
        }
    }

    void write_edge(const std::string &from, const song::Jump &jump,
                    const std::vector<std::string> &lines, std::string_view style) {
        out_ += fmt::format("    {} -> {}", from, node_of(jump.target));
        // An edge with no clauses and no style gets no attribute list at all.
        if (!lines.empty() || !style.empty()) {
            out_ += fmt::format(" [label={}{}]", label_of(lines), style);
        }
        out_ += ";\n";
    }

    const std::vector<document::Named<song::Song>> &items_;
    // Held only so that `measured_length` can measure each song's length.
    DocumentBank bank_;
    std::unordered_map<std::string_view, std::size_t> first_song_;
    // By name, so that the output does not depend on the order of a hash.
    std::map<std::string, std::size_t> missing_;
    std::string out_;
};

} // namespace

// For example, a"b\c becomes "a\"b\\c", and a tab becomes a space. Bytes of 0x80 and above pass
// through unchanged, so multi-byte UTF-8 names stay whole.
std::string dot_quote(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            quoted += ' ';
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

std::string song_graph_dot(const multisong::SongProgram &program) {
    return GraphWriter(program).run();
}

} // namespace tunelet::track::player

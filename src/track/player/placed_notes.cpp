/*
 * Expands a layer into one flat list of placed notes. push_placed_notes applies one placement
 * (trim, the first override of each index, a sound replacement, a beat offset and a step
 * transposition) to a span of notes and appends them with their voicing. Flattener walks the layer
 * and its subtrack instances depth first on an explicit stack: a frame's own notes and motif
 * instances are placed when the frame is pushed, and its subtrack instances are entered one per
 * loop turn through next_subtrack. Shared state is chain_, the names of the subtrack instances now
 * on the stack, used to detect cycles, and spent_, the items counted against k_max_placed_items
 * over the whole expansion.
 */
#include "track/player/placed_notes.hpp"

#include "track/player/layer_lookup.hpp"
#include "track/player/pitch.hpp"
#include "track/player/render_limits.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tunelet::track::player {

void push_placed_notes(std::vector<PlacedNote> &out, std::span<const song::Note> notes,
                       const Placement *placement, const std::string *sound_override, float offset,
                       float transposition, Voicing voicing) {
    std::size_t first = 0;
    std::size_t last = notes.size();
    // The first override of each index decides; a map keeps long override lists linear.
    std::unordered_map<std::size_t, const song::NoteOverride *> overrides;
    if (placement != nullptr) {
        if (placement->trim) {
            // Both ends are clamped to the notes there are: with 10 notes, from 8 and count 5 keep
            // indexes 8 and 9 (last = 8 + min(5, 2) = 10); from 12 gives first = last = 10 and
            // places nothing.
            first = std::min(placement->trim->from, notes.size());
            last = first + std::min(placement->trim->count, notes.size() - first);
        }
        overrides.reserve(placement->overrides.size());
        for (const song::NoteOverride &override_ : placement->overrides) {
            // emplace leaves an existing entry alone, so when an index appears twice only its
            // first override in the list is used.
            overrides.emplace(override_.index, &override_);
        }
    }
    for (std::size_t i = first; i < last; ++i) {
        const song::NoteOverride *override_ = nullptr;
        if (const auto found = overrides.find(i); found != overrides.end()) {
            override_ = found->second;
        }
        // A skipping override drops the note before any other change is made to it.
        if (override_ != nullptr && override_->skip) {
            continue;
        }
        song::Note note = notes[i].apply_override(override_);
        // The replacement sound is set after the override is applied, so it wins over any sound
        // the override gives.
        if (sound_override != nullptr) {
            note.sound = *sound_override;
        }
        // Pitch moves in tuning steps and start in beats; both are added, so offsets and
        // transpositions carried down a chain of instances accumulate.
        note.pitch += transposition;
        note.start += offset;
        out.push_back(PlacedNote{std::move(note), voicing});
    }
}

namespace {

// What the expansion carries down into placed content.
struct Carried {
    // Sum of the start beats of every instance on the path from the top layer.
    float offset = 0.0f;
    // Sum of the transpositions, in steps, along the same path.
    float transposition = 0.0f;
    Voicing voicing;
    // Sound that replaces every note's own sound in this content; null keeps the notes' sounds.
    const std::string *sound = nullptr;
};

// A layer being expanded. The top layer has no instance and is not on the chain.
struct Frame {
    const song::Layer *layer;
    const song::SubtrackInstance *instance;
    Carried carried;
    // Index of the next subtrack instance to enter; the frame is finished when it reaches the
    // layer's subtrack count.
    std::size_t next_subtrack = 0;
};

// Counts what a trim keeps, before overrides skip any, by the same clamping as push_placed_notes,
// so the budget is charged for every note the trim lets through.
std::size_t kept_count(std::size_t notes, const std::optional<song::Trim> &trim) {
    if (!trim) {
        return notes;
    }
    const std::size_t first = std::min(trim->from, notes);
    return std::min(trim->count, notes - first);
}

// Depth first with an explicit stack: a chain of subtracks may be thousands of layers deep.
class Flattener {
public:
    Flattener(std::vector<PlacedNote> &out, const song::Layer &top, const DocumentBank &bank)
        : out_(out), top_(top), bank_(bank), lookup_(bank) {}

    Result<void, PlayerError> run() {
        // The top layer's root always applies; a tuning name missing from the bank leaves the
        // default tuning in place.
        Voicing voicing{&default_tuning(), top_.root};
        if (top_.tuning) {
            if (const song::Tuning *tuning = bank_.tuning(*top_.tuning)) {
                voicing.tuning = tuning;
            }
        }
        std::vector<Frame> stack;
        stack.push_back(Frame{&top_, nullptr, Carried{0.0f, 0.0f, voicing, nullptr}});
        // The top frame's content is placed here, since the loop places content only for frames it
        // pushes itself.
        if (auto placed = place_content(stack.back()); !placed) {
            return placed;
        }
        while (!stack.empty()) {
            // frame refers into stack; it is used only before the push_back below, which can
            // reallocate the vector.
            Frame &frame = stack.back();
            if (frame.next_subtrack == frame.layer->subtracks.size()) {
                // Leaving a subtrack removes its name from the chain, so a sibling may place the
                // same layer again; only a layer reached again through its own ancestors is a
                // cycle.
                if (frame.instance != nullptr) {
                    chain_.erase(frame.instance->name);
                }
                stack.pop_back();
                continue;
            }
            // Incremented before the child is pushed, so that when the child frame pops, this
            // frame resumes with its next instance.
            const song::SubtrackInstance &instance = frame.layer->subtracks[frame.next_subtrack++];
            auto child = enter(frame, instance);
            if (!child) {
                return unexpected(std::move(child).error());
            }
            stack.push_back(*child);
            // The child's own notes and motifs are placed at once; its subtracks follow on later
            // turns, which gives the depth-first order of the header.
            if (auto placed = place_content(stack.back()); !placed) {
                return placed;
            }
        }
        return {};
    }

private:
    Result<void, PlayerError> spend(std::size_t items) {
        // Written as a subtraction from the bound so the sum cannot overflow; spent_ never exceeds
        // the bound, so the subtraction cannot wrap. With 499,990 spent, 20 more items fail.
        if (items > k_max_placed_items - spent_) {
            return unexpected(PlayerError{PlayerError::LayerTooLarge{top_.name}});
        }
        spent_ += items;
        return {};
    }

    // The frame's own notes under its instance's placement, then its motif instances.
    Result<void, PlayerError> place_content(const Frame &frame) {
        const song::Layer &layer = *frame.layer;
        const Carried &carried = frame.carried;
        std::optional<Placement> placement;
        // Only subtrack frames carry a trim and overrides; the top layer's notes are placed whole.
        if (frame.instance != nullptr) {
            placement = Placement{frame.instance->trim, frame.instance->overrides};
        }
        const std::optional<song::Trim> trim = placement ? placement->trim : std::nullopt;
        // Charged before anything is appended, so a failure leaves out as it was before this
        // frame.
        if (auto spent = spend(kept_count(layer.notes.size(), trim)); !spent) {
            return spent;
        }
        push_placed_notes(out_, layer.notes, placement ? &*placement : nullptr, carried.sound,
                          carried.offset, carried.transposition, carried.voicing);

        for (const song::MotifInstance &instance : layer.motifs) {
            const song::Motif *motif = bank_.motif(instance.name);
            if (motif == nullptr) {
                return unexpected(PlayerError{PlayerError::UnknownMotif{instance.name}});
            }
            // One item for the motif instance itself plus the notes its trim keeps.
            if (auto spent = spend(1 + kept_count(motif->notes.size(), instance.trim)); !spent) {
                return spent;
            }
            const Placement motif_placement{instance.trim, instance.overrides};
            // A motif instance always passes its own sound, so motif notes ignore a sound carried
            // down from an enclosing subtrack.
            push_placed_notes(out_, motif->notes, &motif_placement, &instance.sound,
                              instance.start + carried.offset,
                              instance.transpose + carried.transposition,
                              voicing_for(instance.tuning, layer.root, carried.voicing));
        }
        return {};
    }

    Result<Frame, PlayerError> enter(const Frame &parent, const song::SubtrackInstance &instance) {
        // Checked by name before lookup, so a cycle is reported as cyclic even when the layer also
        // exists.
        if (chain_.contains(instance.name)) {
            return unexpected(PlayerError{PlayerError::CyclicSubtrack{instance.name}});
        }
        const song::Layer *layer = lookup_.find(instance.name);
        if (layer == nullptr) {
            return unexpected(PlayerError{PlayerError::UnknownLayer{instance.name}});
        }
        // Entering a subtrack costs one item even when its layer places nothing.
        if (auto spent = spend(1); !spent) {
            return unexpected(std::move(spent).error());
        }
        chain_.insert(instance.name);
        const Carried &carried = parent.carried;
        Carried inner;
        inner.offset = instance.start + carried.offset;
        inner.transposition = instance.transpose + carried.transposition;
        // A tuning named by the instance brings the root of the layer being entered.
        inner.voicing = voicing_for(instance.tuning, layer->root, carried.voicing);
        // A target sound set on the instance replaces the carried one for everything inside;
        // without one, the carried sound passes through.
        inner.sound = instance.target ? &*instance.target : carried.sound;
        return Frame{layer, &instance, inner};
    }

    // An instance's tuning replaces the carried one only when the document has it, and brings
    // `root` with it.
    Voicing voicing_for(const std::optional<std::string> &tuning_name, float root,
                        const Voicing &carried) const {
        // A name the bank does not know keeps the carried voicing whole, root included.
        if (tuning_name) {
            if (const song::Tuning *tuning = bank_.tuning(*tuning_name)) {
                return Voicing{tuning, root};
            }
        }
        return carried;
    }

    std::vector<PlacedNote> &out_;
    const song::Layer &top_;
    const DocumentBank &bank_;
    LayerLookup lookup_;
    // Views of the names of the subtrack instances currently on the stack; they refer into the
    // layers' own instance names.
    std::unordered_set<std::string_view> chain_;
    std::size_t spent_ = 0;
};

} // namespace

Result<void, PlayerError> flatten_into(std::vector<PlacedNote> &out, const song::Layer &layer,
                                       const DocumentBank &bank) {
    // A fresh Flattener per call, so the budget and chain start empty; notes already in out are
    // neither cleared nor counted.
    return Flattener(out, layer, bank).run();
}

} // namespace tunelet::track::player

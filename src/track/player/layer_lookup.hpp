#pragma once

// Layers by name for walks over subtrack chains, which may look up thousands of names: the
// index is built once, on the first lookup, with the first layer of each name as the bank has it.

#include "song/note/layer.hpp"
#include "track/player/document_bank.hpp"

#include <string_view>
#include <unordered_map>

namespace tunelet::track::player {

class LayerLookup {
public:
    // The bank's document must outlive the lookup.
    explicit LayerLookup(const DocumentBank &bank) : bank_(&bank) {}

    const song::Layer *find(std::string_view name) {
        if (!built_) {
            const auto &items = bank_->sections().layers.items;
            index_.reserve(items.size());
            for (const auto &item : items) {
                index_.emplace(item.name, &item.value);
            }
            built_ = true;
        }
        const auto found = index_.find(name);
        return found == index_.end() ? nullptr : found->second;
    }

private:
    const DocumentBank *bank_;
    std::unordered_map<std::string_view, const song::Layer *> index_;
    bool built_ = false;
};

} // namespace tunelet::track::player

/*
 * Resolves what a user typed into a catalogue entry or a 32-bit value. FindItem tries a prefixed
 * id, then an exact name, then bare hex digits, and reports a name shared by several items as
 * ambiguous instead of picking one. SuggestItems ranks near misses by edit distance when given a
 * text. ParseValue reads the value for an item, preferring its option labels to numbers. Both id
 * paths and all number forms go through ParseDigits, which works in 64 bits so that callers can
 * apply their own range limits.
 */
#include "tools/items/item_lookup.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include <fmt/format.h>

namespace knobs {
namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Parses all of `digits` in `base` into a 64-bit value; fails on any stray character.
std::optional<uint64_t> ParseDigits(std::string_view digits, int base) {
    // Sixteen hex digits fill 64 bits, and leading zeros count towards that limit. The empty check
    // also makes a bare "0x" or "-" fail.
    if (digits.empty() || (base == 16 && digits.size() > 16)) {
        return std::nullopt;
    }
    for (char c : digits) {
        if (base == 16 ? !IsHexDigit(c) : !(c >= '0' && c <= '9')) {
            return std::nullopt;
        }
    }
    uint64_t value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

bool HasHexPrefix(std::string_view text) {
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

std::optional<size_t> IndexOfId(const std::vector<ItemInfo>& catalogue, uint32_t id) {
    for (size_t i = 0; i < catalogue.size(); ++i) {
        if (catalogue[i].id == id) {
            return i;
        }
    }
    return std::nullopt;
}

ItemMatch MatchId(const std::vector<ItemInfo>& catalogue, std::optional<uint64_t> id) {
    // The limit is tested before the cast below; otherwise 0x110080003 would lose its top digit
    // and match item 0x10080003.
    if (!id || *id > UINT32_MAX) {
        return ItemUnknown{};
    }
    if (auto index = IndexOfId(catalogue, uint32_t(*id))) {
        return ItemFound{*index};
    }
    return ItemUnknown{};
}

// Changes ASCII letters only, independent of the locale; other bytes, such as those of a UTF-8
// character, pass through unchanged.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return lower;
}

// Levenshtein distance of two short texts.
size_t EditDistance(std::string_view a, std::string_view b) {
    // One row of the distance table is enough. Before any letter of a is used, row[j] is j, the
    // insertions needed to build the first j letters of b.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous row's value at j - 1, which the update of row[j - 1] has already
        // overwritten.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            // Takes the cheapest of a deletion, an insertion and a substitution; the comparison
            // adds 0 for equal letters and 1 for different ones.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::vector<size_t> SuggestItems(const std::vector<ItemInfo>& catalogue, const std::string& text,
                                 size_t limit) {
    const std::string wanted = Lower(text);
    // A typo of a few letters; longer names tolerate a little more.
    const size_t tolerance = std::max<size_t>(2, wanted.size() / 6);
    std::vector<std::pair<size_t, size_t>> scored;  // (score, catalogue index)
    for (size_t i = 0; i < catalogue.size(); ++i) {
        if (!catalogue[i].name || catalogue[i].name->empty()) {
            continue;
        }
        const std::string name = Lower(*catalogue[i].name);
        const size_t distance = EditDistance(wanted, name);
        if (distance <= tolerance) {
            scored.emplace_back(distance, i);
        } else if (wanted.size() >= 3 && name.find(wanted) != std::string::npos) {
            // Scored just above the tolerance, so names that merely contain the text rank after
            // every near spelling. For "fan" the tolerance is 2; "CPU Fan" is 4 edits away but
            // contains it and scores 3. Texts under three letters are skipped here, as they would
            // occur in too many names.
            scored.emplace_back(tolerance + 1, i);
        }
    }
    // A stable sort keeps equal scores in catalogue order, so the same text gives the same
    // suggestions each time.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<size_t> suggestions;
    for (const auto& [score, index] : scored) {
        // Testing before the push makes a limit of 0 return an empty list.
        if (suggestions.size() == limit) {
            break;
        }
        suggestions.push_back(index);
    }
    return suggestions;
}

ItemMatch FindItem(const std::vector<ItemInfo>& catalogue, const std::string& text) {
    // The prefix settles the matter: if the id is malformed or not registered, the text is not
    // tried as a name.
    if (HasHexPrefix(text)) {
        return MatchId(catalogue, ParseDigits(std::string_view(text).substr(2), 16));
    }
    std::vector<size_t> named;
    for (size_t i = 0; i < catalogue.size(); ++i) {
        if (catalogue[i].name && *catalogue[i].name == text) {
            named.push_back(i);
        }
    }
    if (named.size() == 1) {
        return ItemFound{named.front()};
    }
    if (named.size() > 1) {
        ItemAmbiguous ambiguous;
        for (size_t i : named) {
            ambiguous.candidates.push_back(catalogue[i].id);
        }
        return ambiguous;
    }
    // Reached only when no name matched, so an item whose name happens to be hex digits can still
    // be found by that name.
    return MatchId(catalogue, ParseDigits(text, 16));
}

std::string JoinIds(const std::vector<uint32_t>& ids) {
    std::string joined;
    for (uint32_t id : ids) {
        joined += fmt::format("{}0x{:08X}", joined.empty() ? "" : ", ", id);
    }
    return joined;
}

std::optional<uint32_t> ParseValue(const ItemInfo& item, const std::string& text) {
    if (item.options) {
        const auto& labels = *item.options;
        // Labels come before numbers, so if the label "100" stands at index 2, typing 100 yields
        // 2. Entries not offered have no text and cannot match.
        for (size_t i = 0; i < labels.size(); ++i) {
            if (labels[i] && *labels[i] == text) {
                return uint32_t(i);
            }
        }
    }
    const std::string_view view(text);
    if (HasHexPrefix(view)) {
        auto value = ParseDigits(view.substr(2), 16);
        if (!value || *value > UINT32_MAX) {
            return std::nullopt;
        }
        return uint32_t(*value);
    }
    if (!view.empty() && view[0] == '-') {
        auto magnitude = ParseDigits(view.substr(1), 10);
        // The magnitude may be one more than INT32_MAX, because -2147483648 is still a valid
        // 32-bit value.
        if (!magnitude || *magnitude > uint64_t(INT32_MAX) + 1) {
            return std::nullopt;
        }
        // The unsigned subtraction wraps and the cast keeps the low 32 bits, which is the two's
        // complement form: "-1" becomes 0xFFFFFFFF, the same word as 4294967295.
        return uint32_t(0 - *magnitude);
    }
    auto value = ParseDigits(view, 10);
    if (!value || *value > UINT32_MAX) {
        return std::nullopt;
    }
    return uint32_t(*value);
}

}  // namespace knobs

#include "tools/item_lookup.h"

#include <charconv>

#include <fmt/format.h>

namespace knobs {
namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Parses all of `digits` in `base` into a 64-bit value; fails on any stray character.
std::optional<uint64_t> ParseDigits(std::string_view digits, int base) {
    // More than 16 hex digits are refused by length, so leading zeros count too. Decimal overflow
    // is left to from_chars, which reports it as an error.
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
    // Checked in 64 bits before the cast: otherwise 0x110080003 would be cut to 0x10080003 and
    // could match a different item.
    if (!id || *id > UINT32_MAX) {
        return ItemUnknown{};
    }
    if (auto index = IndexOfId(catalogue, uint32_t(*id))) {
        return ItemFound{*index};
    }
    return ItemUnknown{};
}

}  // namespace

ItemMatch FindItem(const std::vector<ItemInfo>& catalogue, const std::string& text) {
    if (HasHexPrefix(text)) {
        // A prefixed text is settled here, even if an item's name is spelled the same.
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
    // No name matched, so "10" means id 0x00000010, not ten.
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
        // Labels come before numbers: if index 0 is labelled "1", typing 1 gives 0.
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
        // One more than INT32_MAX is allowed so that -2147483648 fits.
        if (!magnitude || *magnitude > uint64_t(INT32_MAX) + 1) {
            return std::nullopt;
        }
        // Unsigned subtraction wraps and the cast keeps the low 32 bits, so "-1" becomes
        // 0xFFFFFFFF.
        return uint32_t(0 - *magnitude);
    }
    // Unprefixed digits are decimal here, while FindItem reads them as hex.
    auto value = ParseDigits(view, 10);
    if (!value || *value > UINT32_MAX) {
        return std::nullopt;
    }
    return uint32_t(*value);
}

}  // namespace knobs

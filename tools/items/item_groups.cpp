/*
 * Names item groups and decides which items a listing shows. ParseGroup and ParseKind turn typed
 * arguments into the numbers an ItemFilter holds: they try the known names first and fall back to
 * a number up to 0xFF. Matches then tests one item against that filter, and every criterion that
 * is set has to hold. GroupName and ParseGroup read the same table, so a name shown in a title can
 * be typed back.
 */
#include "tools/items/item_groups.h"

#include <cctype>
#include <charconv>

#include <fmt/format.h>

namespace knobs {
namespace {

// ParseGroup returns the first entry whose lowercased name matches, so names must stay distinct
// when letter case is ignored.
const struct {
    uint32_t group;
    const char* name;
} kGroups[] = {
    {0x00, "meta items"},
    {0x03, "CPU tuning"},
    {0x04, "fan control"},
    {0x06, "monitoring"},
    {0x09, "overclocking presets"},
    {0x0B, "power and platform settings"},
    {0x0E, "voltage-regulator settings"},
    {0x10, "boot behaviour"},
    {0x11, "watchdog"},
    {0x13, "lighting"},
};

std::string Lower(std::string text) {
    for (char& c : text) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Decimal or 0x-hex, up to `limit`.
std::optional<uint32_t> ParseNumber(const std::string& text, uint32_t limit) {
    // A bare "0x" is too short to count as hex and then fails as decimal, because parsing stops at
    // the x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
    // from_chars accepts a valid prefix, so "12ab" would yield 12; comparing end with last rejects
    // it.
    if (text.empty() || error != std::errc() || end != last || value > limit) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<std::string> GroupName(uint32_t group) {
    for (const auto& entry : kGroups) {
        if (entry.group == group) {
            return std::string(entry.name);
        }
    }
    return std::nullopt;
}

std::string GroupTitle(uint32_t group) {
    const auto name = GroupName(group);
    return name ? fmt::format("group 0x{:02X} {}", group, *name)
                : fmt::format("group 0x{:02X}", group);
}

std::optional<uint32_t> ParseGroup(const std::string& text) {
    for (const auto& entry : kGroups) {
        if (Lower(text) == Lower(entry.name)) {
            return entry.group;
        }
    }
    return ParseNumber(text, 0xFF);
}

std::optional<uint32_t> ParseKind(const std::string& text) {
    for (uint32_t kind = 0; kind <= 0xFF; ++kind) {
        // KindName takes a whole identifier, so the candidate number is moved into bits 16 to 23,
        // where the kind byte sits.
        const auto name = KindName(kind << 16);
        if (name && Lower(*name) == Lower(text)) {
            return kind;
        }
    }
    return ParseNumber(text, 0xFF);
}

bool Matches(const ItemInfo& item, const ItemFilter& filter) {
    if (filter.group && GroupOf(item.id) != *filter.group) {
        return false;
    }
    if (filter.kind && ((item.id >> 16) & 0xFF) != *filter.kind) {
        return false;
    }
    if (filter.word.empty()) {
        return true;
    }
    // Unnamed items (group headers) never match a word.
    if (!item.name) {
        return false;
    }
    const std::string name = Lower(*item.name);
    const std::string word = Lower(filter.word);
    // A whole word: bounded by the ends of the name or by characters that are no letters or
    // digits ("fan" in "SYS fan PWM-DC", not "led" in "Installed").
    const auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)); };
    // The search resumes one character after a rejected hit. For "fan" in "fanless fan" the hit at
    // 0 fails on the following l, and the one at 8 matches.
    for (size_t at = name.find(word); at != std::string::npos; at = name.find(word, at + 1)) {
        const size_t end = at + word.size();
        if ((at == 0 || !isWordChar(name[at - 1])) &&
            (end == name.size() || !isWordChar(name[end]))) {
            return true;
        }
    }
    return false;
}

}  // namespace knobs

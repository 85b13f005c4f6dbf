/*
 * Compares the current value of every setting in the catalogue with the default its item publishes
 * and reports the differences as text and JSON. IsSetting picks the items, then each is read once
 * through the host. A plain item is compared as one value, a block item entry by entry through
 * DecodeValueList. Items that cannot be read go to a list of their own, and the totals and the
 * warning close the report.
 */
#include "tools/knobs/knobs_defaults.h"

#include <fmt/format.h>

#include "plugin/framework/item_records.h"
#include "tools/items/item_text.h"
#include "tools/items/value_list.h"

namespace knobs {

namespace {

using Json = nlohmann::ordered_json;

// IsSetting leaves this item out by its id, whatever its flags say.
constexpr uint32_t kPptValueId = 0x0B060082;

constexpr const char* kWarning =
    "a published default is not the firmware's default (\"Actual VRM Core Voltage\" publishes "
    "600 mV, \"CPU Cache Ratio\" x8): setting an item to it can leave the board unable to "
    "start. knobs restore SNAPSHOT sets back what a knobs dump --json recorded.";

std::string EntryText(const DecodedValue& decoded) {
    return decoded.unit ? decoded.text + " " + *decoded.unit : decoded.text;
}

}  // namespace

bool IsSetting(const ItemInfo& item) {
    return (item.flags & (ITEM_FLAG_HIDDEN | ITEM_FLAG_READ_ONLY)) == 0 && item.id != kPptValueId;
}

Report Defaults(const PluginHost& host) {
    Report report;
    Json differ = Json::array();
    Json unread = Json::array();
    size_t settings = 0;
    size_t differing = 0;  // settings with a value, or an entry of their list, off the default
    const auto& catalogue = host.Catalogue();
    for (size_t i = 0; i < catalogue.size(); ++i) {
        const ItemInfo& item = catalogue[i];
        if (!IsSetting(item)) {
            continue;
        }
        ++settings;
        const ItemAnswer answer = host.Get(i);
        const std::string id = fmt::format("0x{:08X}", item.id);
        const std::string name = item.name.value_or("-");
        // An item that fails to read has already been counted in settings, but it is not counted
        // as differing; it appears under notRead with its status.
        if (!IsSuccessStatus(answer.status)) {
            unread.push_back({{"id", id}, {"name", name}, {"status", answer.status}});
            report.text +=
                fmt::format("{:08X} {}: not read, {}\n", item.id, name, StatusText(answer.status));
            continue;
        }
        if (IsBlockItem(item)) {
            // A value list carries a default per entry; a block of another form has none.
            const auto entries =
                answer.words ? DecodeValueList(item.id, *answer.words) : std::nullopt;
            bool off = false;
            // A block that is not a value list gives an empty vector here, so it counts as a
            // setting but can never count as differing.
            for (const ValueEntry& entry : entries.value_or(std::vector<ValueEntry>{})) {
                if (entry.index == entry.field.defaultValue) {
                    continue;
                }
                off = true;
                const std::string what =
                    fmt::format("key {}{}", entry.key, entry.name ? " " + *entry.name : "");
                differ.push_back({{"id", id},
                                  {"name", name},
                                  {"key", entry.key},
                                  {"entry", entry.name ? Json(*entry.name) : Json(nullptr)},
                                  {"value", entry.index},
                                  {"text", EntryText(entry.decoded)},
                                  {"defaultValue", entry.field.defaultValue},
                                  {"defaultText", EntryText(entry.defaultDecoded)}});
                report.text += fmt::format(
                    "{:08X} {} {}: {} (index {}), published default {} "
                    "(index {})\n",
                    item.id, name, what, EntryText(entry.decoded), entry.index,
                    EntryText(entry.defaultDecoded), entry.field.defaultValue);
            }
            // The item counts once however many of its entries are off: a list with three changed
            // entries adds three rows to differ and 1 to differing.
            differing += off ? 1 : 0;
            continue;
        }
        // The answer is unsigned and the published default signed, so the answer is cast before
        // comparing: a read of 0xFFFFFFFF equals a default of -1.
        if (int32_t(answer.value) == item.defaultValue) {
            continue;
        }
        ++differing;
        differ.push_back({{"id", id},
                          {"name", name},
                          {"value", int32_t(answer.value)},
                          {"text", ValueText(item, answer.value)},
                          {"defaultValue", item.defaultValue},
                          {"defaultText", ValueText(item, uint32_t(item.defaultValue))}});
        report.text += fmt::format("{:08X} {}: {}, published default {}\n", item.id, name,
                                   ValueText(item, answer.value),
                                   ValueText(item, uint32_t(item.defaultValue)));
    }
    // Of 40 settings with one unread and two off their default this prints "2 of 40"; the unread
    // one stays in the 40 and has its own line above.
    report.text += fmt::format(
        "{} of {} settings differ from their published default; nothing was written.\nNote: {}\n",
        differing, settings, kWarning);
    report.json = {{"differ", differ},       {"notRead", unread}, {"settings", settings},
                   {"differing", differing}, {"written", false},  {"note", kWarning}};
    return report;
}

}  // namespace knobs

/*
 * Sets a board's settings back to what a JSON snapshot recorded, or, when the operation is 0, only
 * lists what would change. Restore reads and checks the whole snapshot, compares it with the
 * host's catalogue and works out every change before the first send, so a malformed file or a
 * snapshot of another board throws CommandError with nothing sent. Snapshot, catalogue and
 * host.Get share one index, and the board check is what makes that pairing hold. The sending
 * itself is left to the caller's callback, whose reports are merged into the one returned.
 */
#include "tools/knobs/knobs_restore.h"

#include <fstream>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "plugin/framework/item_records.h"
#include "tools/items/item_text.h"
#include "tools/items/value_list.h"

namespace knobs {

namespace {

using Json = nlohmann::ordered_json;

// One item of the snapshot as `dump --json` wrote it.
struct Recorded {
    uint32_t id = 0;
    std::optional<std::string> name;
    int32_t status = 0;
    // Empty when the dump holds null; words is empty when the dump has no such key.
    std::optional<uint32_t> value;
    std::optional<std::vector<uint32_t>> words;
    std::optional<uint32_t> flags;  // the descriptor's, where the dump records them
};

// Never returns, so ReadSnapshot can call it in the middle of a check and go on as if the check
// had passed.
[[noreturn]] void Invalid(const std::string& path, const std::string& why) {
    throw CommandError(
        kExitNotFound,
        fmt::format("snapshot {} is not a knobs dump --json: {}; nothing was sent", path, why));
}

// Keeps the file's order, because an item's position is later used as its catalogue index. The
// first malformed entry ends the read; no partial list is returned.
std::vector<Recorded> ReadSnapshot(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw CommandError(kExitNotFound, "cannot read snapshot " + path + "; nothing was sent");
    }
    std::stringstream text;
    text << file.rdbuf();
    // The false turns parse exceptions off: a syntax error comes back as a discarded value, tested
    // next.
    const Json doc = Json::parse(text.str(), nullptr, false);
    if (doc.is_discarded()) {
        Invalid(path, "not valid JSON");
    }
    // The order of the tests matters: operator[] on a const document needs an object that has the
    // key.
    if (!doc.is_object() || !doc.contains("items") || !doc["items"].is_array()) {
        Invalid(path, "no \"items\" array");
    }
    std::vector<Recorded> items;
    for (const Json& entry : doc["items"]) {
        // Entries are pushed only once fully read, so the size is the zero-based position of the
        // entry at hand.
        const std::string at = fmt::format("item {}", items.size());
        Recorded r;
        try {
            const std::string id = entry.at("id").get<std::string>();
            size_t used = 0;
            const unsigned long long number = std::stoull(id, &used, 16);
            // stoull stops quietly at the first character that is no hex digit and takes digits
            // without a prefix, so both are tested here. "0x06zz" uses 4 of 6 characters and is
            // refused, "06000001" lacks the prefix, and "0x100000000" does not fit 32 bits.
            if (used != id.size() || id.rfind("0x", 0) != 0 || number > 0xFFFFFFFFull) {
                Invalid(path, at + " has the id \"" + id + "\"");
            }
            r.id = uint32_t(number);
            // at() throws on a missing key, so a name may be null but not absent.
            if (!entry.at("name").is_null()) {
                r.name = entry.at("name").get<std::string>();
            }
            r.status = entry.at("status").at("number").get<int32_t>();
            if (!entry.at("value").is_null()) {
                // Read as signed 64-bit and cut to 32 bits, so a value written as -1 becomes
                // 0xFFFFFFFF, the form the host's answers are compared in.
                r.value = uint32_t(entry.at("value").get<int64_t>());
            }
            if (entry.contains("words")) {
                r.words = entry.at("words").get<std::vector<uint32_t>>();
            }
        } catch (const Json::exception& error) {
            // A missing key or a value of the wrong type ends here.
            Invalid(path, at + ": " + error.what());
        } catch (const std::logic_error&) {
            // stoull reports text without digits and numbers beyond 64 bits with exceptions
            // derived from logic_error, which the JSON handler above does not catch.
            Invalid(path, at + " has an id that is no hex number");
        }
        items.push_back(std::move(r));
    }
    // Dumps of this version record each item's descriptor flags beside the answers.
    if (doc.contains("itemFlags")) {
        const Json& flags = doc["itemFlags"];
        // Flags are paired with items by position alone, so a different length would leave the
        // pairing unknown. Without the key, flags stay empty and the board check passes over them.
        if (!flags.is_array() || flags.size() != items.size()) {
            Invalid(path, "\"itemFlags\" does not hold one number per item");
        }
        for (size_t i = 0; i < items.size(); ++i) {
            // The type is tested first, since get would convert a negative number or a fraction
            // instead of refusing it.
            if (!flags[i].is_number_unsigned() || flags[i].get<uint64_t>() > 0xFFFFFFFFu) {
                Invalid(path, fmt::format("\"itemFlags\" entry {} is no 32-bit number", i));
            }
            items[i].flags = flags[i].get<uint32_t>();
        }
    }
    return items;
}

// The plug-in cannot tell one board of a model from another; what it does tell apart is a
// board with other hardware: another catalogue (items the hardware lacks are not
// registered), other flags (controls hidden for want of hardware), another fused processor
// default (the read-only items outside the sensors), other meta items and group headers.
void CheckSameBoard(const PluginHost& host, const std::vector<Recorded>& snapshot,
                    const std::string& path) {
    const auto& catalogue = host.Catalogue();
    const auto refuse = [&](const std::string& why) {
        throw CommandError(
            kExitNotFound,
            fmt::format("snapshot {} is of another board: {}; nothing was sent", path, why));
    };
    // Must come first: the loop below and the one in Restore index the snapshot by catalogue
    // position.
    if (snapshot.size() != catalogue.size()) {
        refuse(
            fmt::format("it holds {} items, this board has {}", snapshot.size(), catalogue.size()));
    }
    for (size_t i = 0; i < catalogue.size(); ++i) {
        const ItemInfo& item = catalogue[i];
        const Recorded& r = snapshot[i];
        // Names are optionals: two missing names match, a missing and a present one do not.
        if (r.id != item.id || r.name != item.name) {
            refuse(fmt::format("item {} is 0x{:08X} \"{}\" there and 0x{:08X} \"{}\" here", i, r.id,
                               r.name.value_or("-"), item.id, item.name.value_or("-")));
        }
        if (r.flags && *r.flags != item.flags) {
            refuse(fmt::format("0x{:08X} \"{}\" has flags 0x{:08X} there and 0x{:08X} here",
                               item.id, item.name.value_or("-"), *r.flags, item.flags));
        }
        // The top byte of the id is the group: 0x06000010 is in group 0x06, whose read-only items
        // may read differently without being refused. The last test ignores the group, so
        // 0x030600A0 counts as a fact whatever its flags.
        const uint32_t group = item.id >> 24;
        const bool fact = ((item.flags & ITEM_FLAG_READ_ONLY) != 0 && group != 0x06) ||
                          group == 0x00 || (item.id & 0x00FFFFFF) == 0x000600A0;
        if (fact) {
            const ItemAnswer now = host.Get(i);
            const bool answeredNow = IsSuccessStatus(now.status);
            // Two failures match even if their status codes differ. A success recorded without a
            // value is compared by success alone.
            if (answeredNow != IsSuccessStatus(r.status) ||
                (answeredNow && r.value && now.value != *r.value)) {
                refuse(fmt::format("0x{:08X} \"{}\" reads {} there and {} here", item.id,
                                   item.name.value_or("-"),
                                   r.value ? ValueText(item, *r.value) : "nothing",
                                   answeredNow ? ValueText(item, now.value) : "nothing"));
            }
        }
    }
}

// "0=999,1=0": the pairs that set the entries.
std::string PairsText(const std::vector<ValueEntry>& entries) {
    // BlockChange feeds this text to ParseBlock, so it has to stay in the form BlockForm::Pairs
    // reads.
    std::string text;
    for (const ValueEntry& entry : entries) {
        text += fmt::format("{}{}={}", text.empty() ? "" : ",", entry.key, entry.index);
    }
    return text;
}

// "offset 0 mV (index 999), target ..." for a reader.
std::string EntriesText(const std::vector<ValueEntry>& entries) {
    std::string text;
    for (const ValueEntry& entry : entries) {
        const DecodedValue& d = entry.decoded;
        text += fmt::format("{}{} {}{} (index {})", text.empty() ? "" : ", ",
                            entry.name.value_or(fmt::format("key {}", entry.key)), d.text,
                            d.unit ? " " + *d.unit : "", entry.index);
    }
    return text;
}

// What differs between the snapshot and now, as the set that puts the snapshot's back.
struct Change {
    // Position in the catalogue, as host.Get and the send callback take it.
    size_t index;
    // A plain item carries its number, a value list the parsed block of its changed entries.
    std::variant<uint32_t, Block> value;
    std::string nowText;
    std::string snapshotText;
    Json now;
    Json then;
};

// A setting that cannot be set back. It is reported with its reason and leaves the exit code as it
// is.
struct Skip {
    size_t index;
    std::string reason;
};

// A value list goes back entry by entry: the pairs of the entries whose index changed.
std::variant<std::monostate, Change, Skip> BlockChange(size_t index, const ItemInfo& item,
                                                       const Recorded& r, const ItemAnswer& now) {
    const auto then = r.words ? DecodeValueList(item.id, *r.words) : std::nullopt;
    const auto current = now.words ? DecodeValueList(item.id, *now.words) : std::nullopt;
    // If either side does not decode, there are no entries to compare, so the raw words and value
    // decide: equal means no change, anything else is left to the user.
    if (!then || !current) {
        if (r.words == now.words && r.value == now.value) {
            return std::monostate{};
        }
        return Skip{index,
                    "reads otherwise, but its get does not read what a set takes; set it "
                    "by hand"};
    }
    std::vector<ValueEntry> back;
    std::vector<ValueEntry> was;
    // Entries are matched by key, not position, and a key found on one side only is passed over.
    // With 0=5,1=7 in the snapshot and 0=5,1=9 now, back holds 1=7 and was holds 1=9.
    for (const ValueEntry& entry : *then) {
        for (const ValueEntry& c : *current) {
            if (c.key == entry.key && c.index != entry.index) {
                back.push_back(entry);
                was.push_back(c);
            }
        }
    }
    if (back.empty()) {
        return std::monostate{};
    }
    auto block = ParseBlock(BlockForm::Pairs, PairsText(back));
    // Pairs the parser refuses cost only this item: its error text becomes the skip reason and the
    // other settings still go back.
    if (const auto* error = std::get_if<std::string>(&block)) {
        return Skip{index, *error};
    }
    return Change{index,
                  std::get<Block>(block),
                  EntriesText(was),
                  EntriesText(back),
                  Json(PairsText(was)),
                  Json(PairsText(back))};
}

}  // namespace

Report Restore(const PluginHost& host, const std::string& snapshotPath, uint32_t operation,
               const SendSet& send) {
    // Both calls throw on failure, and the index pairing below relies on the second having passed.
    const std::vector<Recorded> snapshot = ReadSnapshot(snapshotPath);
    CheckSameBoard(host, snapshot, snapshotPath);
    const auto& catalogue = host.Catalogue();
    // Changes are collected in full before any is sent, so the list reflects the board as it was
    // before the first set.
    std::vector<Change> changes;
    std::vector<Skip> skipped;
    for (size_t i = 0; i < catalogue.size(); ++i) {
        const ItemInfo& item = catalogue[i];
        const Recorded& r = snapshot[i];
        if (!IsSetting(item)) {
            continue;
        }
        const ItemAnswer now = host.Get(i);
        if (!IsSuccessStatus(r.status)) {
            // An item that reads nothing then and now (a get it does not support) is left out.
            if (IsSuccessStatus(now.status)) {
                skipped.push_back(
                    {i, fmt::format("no value in the snapshot ({})", StatusText(r.status))});
            }
            continue;
        }
        // Without a current reading there is no telling whether the item differs, so it is not set
        // blindly.
        if (!IsSuccessStatus(now.status)) {
            skipped.push_back({i, fmt::format("cannot be read now ({})", StatusText(now.status))});
            continue;
        }
        // Value lists are compared entry by entry and must leave the loop before the single-value
        // comparison below.
        if (IsBlockItem(item)) {
            auto change = BlockChange(i, item, r, now);
            if (auto* c = std::get_if<Change>(&change)) {
                changes.push_back(std::move(*c));
            } else if (auto* s = std::get_if<Skip>(&change)) {
                skipped.push_back(std::move(*s));
            }
            continue;
        }
        if (!r.value || *r.value == now.value) {
            continue;
        }
        // The JSON shows the number as signed, so 0xFFFFFFF6 appears as -10, while the value to
        // send keeps its unsigned form.
        changes.push_back({i, *r.value, ValueText(item, now.value), ValueText(item, *r.value),
                           Json(int32_t(now.value)), Json(int32_t(*r.value))});
    }

    Report report;
    Json items = Json::array();
    // Operation 0 is the preview: the same lines are built with "would set" in front, and send is
    // not called.
    const bool sending = operation != 0;
    for (const Change& change : changes) {
        const ItemInfo& item = catalogue[change.index];
        Json entry = {{"id", fmt::format("0x{:08X}", item.id)},
                      {"name", item.name ? Json(*item.name) : Json(nullptr)},
                      {"now", change.now},
                      {"nowText", change.nowText},
                      {"snapshot", change.then},
                      {"snapshotText", change.snapshotText}};
        report.text += fmt::format("{}{:08X} {}: {} -> {}\n", sending ? "" : "would set ", item.id,
                                   item.name.value_or("-"), change.nowText, change.snapshotText);
        if (sending) {
            // Sets go out in catalogue order, and a report with a failing exit code does not stop
            // the ones after it.
            const Report set = send(change.index, change.value);
            entry["set"] = set.json;
            report.text += set.text;
            // The highest code wins: a set returning 2 followed by one returning 0 leaves 2.
            report.exitCode = std::max(report.exitCode, set.exitCode);
            if (!set.note.empty()) {
                // Joined with "; " because a note is a single line.
                report.note += (report.note.empty() ? "" : "; ") + set.note;
            }
        }
        items.push_back(std::move(entry));
    }
    Json skips = Json::array();
    for (const Skip& skip : skipped) {
        const ItemInfo& item = catalogue[skip.index];
        skips.push_back({{"id", fmt::format("0x{:08X}", item.id)},
                         {"name", item.name ? Json(*item.name) : Json(nullptr)},
                         {"reason", skip.reason}});
        report.text +=
            fmt::format("skipped {:08X} {}: {}\n", item.id, item.name.value_or("-"), skip.reason);
    }
    const std::string summary =
        changes.empty() ? "no setting differs from the snapshot; nothing was sent"
        : sending       ? fmt::format("{} setting(s) set back from the snapshot", changes.size())
                        : fmt::format(
                              "{} setting(s) differ from the snapshot; nothing was sent "
                                    "(--save or --apply sets them back)",
                              changes.size());
    report.text += summary + "\n";
    report.json = {{"snapshot", snapshotPath},
                   {"operation", OperationNames(operation)},
                   {"sent", sending && !changes.empty()},
                   {"items", items},
                   {"skipped", skips},
                   {"summary", summary}};
    return report;
}

}  // namespace knobs

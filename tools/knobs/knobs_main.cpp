// knobs: a command-line host for the plug-in. It opens the driver library (the stand-in that
// holds the virtual board, or the real one), loads the plug-in library and lists, reads or
// writes its items (see knobs.md). The virtual board is reached only through the stand-in's C
// interface, when the driver library carries it.

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "plugin/framework/item_records.h"
#include "tools/host/board_link.h"
#include "tools/host/plugin_host.h"
#include "tools/host/shared_library.h"
#include "tools/items/command_error.h"
#include "tools/items/fan_switches.h"
#include "tools/items/item_effects.h"
#include "tools/items/item_groups.h"
#include "tools/items/item_json.h"
#include "tools/items/item_lookup.h"
#include "tools/items/item_text.h"
#include "tools/items/ratio_protocol.h"
#include "tools/items/value_input.h"
#include "tools/knobs/driver_library.h"
#include "tools/knobs/knobs_defaults.h"
#include "tools/knobs/knobs_restore.h"
#include "tools/knobs/knobs_serve.h"
#include "tools/knobs/linux_backend.h"
#include "tools/knobs/sensor_watch.h"

namespace {

using Json = nlohmann::ordered_json;
using knobs::CommandError;

// Holds what the command line sets for the program and its subcommands, except serve's own
// options. CLI11 writes into these members by reference while it parses, and CheckArguments then
// fills the parsed forms (filter, block, coreType, ratios) from the raw texts. main owns the
// object so that its error handler can still read json after Run has thrown. ServeCalls builds
// fresh ones, so the defaults here also apply to requests over HTTP.
struct Options {
    std::string driverDir;             // folder of the driver library; empty: the folder of knobs
    knobs::LinuxBackendOptions linux;  // beside the Linux hardware backend
    std::string boardFile;
    std::string saveBoardFile;
    std::string stateFile;      // loaded (the default board when missing) and saved again
    std::string boardSaveFile;  // board save
    bool force = false;         // board save: replace an existing file
    bool trace = false;
    bool mailboxLog = false;
    bool json = false;
    bool raw = false;     // set: send the index as given, without the tool's range check
    bool strict = false;  // set: a set that changes nothing visible exits 1
    // list
    bool noValues = false;
    knobs::ItemFilter filter;
    std::string groupText;
    std::string kindText;
    std::string item;
    std::string value;
    bool save = false;
    bool apply = false;
    // set of a block item: the form given and its text, parsed before the board is built
    std::optional<knobs::BlockForm> blockForm;
    // The text as typed after --pairs, --words or --bytes. It is meaningful just when blockForm is
    // set; CheckArguments turns the two into block.
    std::string blockText;
    std::optional<knobs::Block> block;
    // ratio
    std::string cores;
    std::string slotRatios;
    std::optional<knobs::CoreType> coreType;
    // Empty after CheckArguments means that ratio was given no slots, and Run then reads the eight
    // slots instead of changing them.
    std::vector<knobs::SlotRatio> ratios;

    std::string snapshot;  // restore

    uint32_t intervalMs = 1000;  // watch
    // Run hands this on just when --count was typed, so the 0 here is not itself a request for
    // zero refreshes.
    uint32_t count = 0;
    bool csv = false;
    bool jsonl = false;
    bool failOnAlarm = false;
    bool boardTimeOnly = false;

    // Combines the two flags into the operation bits sent with a set: both flags give both bits,
    // neither gives 0.
    uint32_t Operation() const {
        return (save ? ITEM_OPERATION_SAVE : 0) | (apply ? ITEM_OPERATION_APPLY : 0);
    }
};

// What a command prints, held back until the board file is written, so a failed write
// leaves nothing on standard output but its error.
struct Output {
    std::string text;
    Json json;
    int exitCode = knobs::kExitOk;
    std::string note;  // one line for stderr in text mode (JSON carries it in the document)
};

// Error messages go out as a single line, so line breaks inside become spaces and trailing spaces
// are cut: "a\nb\n" becomes "a b". A "\r\n" pair leaves two spaces.
std::string OneLine(std::string message) {
    for (char& c : message) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    while (!message.empty() && message.back() == ' ') {
        message.pop_back();
    }
    return message;
}

// Text typed on a terminal with another encoding (an item name, a path) is not UTF-8: its bytes
// are shown as U+FFFD rather than aborting the output.
std::string ToText(const Json& json) {
    return json.dump(2, ' ', false, Json::error_handler_t::replace);
}

// "--board @NAME" names one of the board's variants instead of a file.
constexpr char kVariantPrefix = '@';

// Creates the board the options name in the stand-in and installs it; the plug-in, loaded
// after, builds its items on it.
void StartBoard(const tools::BoardLink& link, const Options& options) {
    try {
        // The state file wins over the board file, though Run refuses the two together. An empty
        // name asks for the default board, which is how a state file that does not exist yet
        // starts; it is then created by the save at the end.
        if (!options.stateFile.empty()) {
            link.Start(std::filesystem::exists(options.stateFile) ? options.stateFile : "");
        } else if (!options.boardFile.empty() && options.boardFile.front() == kVariantPrefix) {
            // The inner handler just adds the hint about knobs boards. What it throws is caught
            // again by the outer handler, which puts the source in front and turns it into a
            // CommandError.
            try {
                link.StartNamed(options.boardFile.substr(1));
            } catch (const tools::BoardLinkError& error) {
                throw tools::BoardLinkError(std::string(error.what()) +
                                            " (knobs boards lists them)");
            }
        } else {
            link.Start(options.boardFile);
        }
    } catch (const tools::BoardLinkError& error) {
        // The order of these tests must match the order of the choice above, or the message would
        // name a source that was not the one used.
        const std::string source =
            !options.stateFile.empty() ? "state file " + options.stateFile
            : options.boardFile.empty()
                ? "the built-in board"
                : (options.boardFile.front() == kVariantPrefix ? "board " : "board file ") +
                      options.boardFile;
        throw CommandError(knobs::kExitNotFound, source + ": " + error.what());
    }
}

// Turns what the user typed into an index into the catalogue, the form the host's Get and Set
// take. A name carried by several items is a usage error that lists their ids, since picking one
// could read or write the wrong item; an unknown name is a not-found error with suggestions.
size_t ResolveItem(const knobs::PluginHost& host, const std::string& text) {
    const knobs::ItemMatch match = knobs::FindItem(host.Catalogue(), text);
    if (const auto* found = std::get_if<knobs::ItemFound>(&match)) {
        return found->index;
    }
    if (const auto* ambiguous = std::get_if<knobs::ItemAmbiguous>(&match)) {
        std::string candidates;
        for (uint32_t id : ambiguous->candidates) {
            const auto kind = knobs::KindName(id);
            candidates += fmt::format("{}0x{:08X} ({})", candidates.empty() ? "" : ", ", id,
                                      kind ? *kind : "kind unnamed");
        }
        throw CommandError(knobs::kExitUsage,
                           fmt::format("item name \"{}\" is carried by several items: {}; give "
                                       "an id",
                                       text, candidates));
    }
    std::string message = fmt::format("no item \"{}\"", text);
    const auto suggestions = knobs::SuggestItems(host.Catalogue(), text);
    // Two suggestions read: no item "X"; did you mean "A" (0x...) or "B" (0x...)? The name is
    // dereferenced without a test, so SuggestItems has to return items that have one.
    for (size_t i = 0; i < suggestions.size(); ++i) {
        const knobs::ItemInfo& item = host.Catalogue()[suggestions[i]];
        message += fmt::format("{}\"{}\" (0x{:08X})", i == 0 ? "; did you mean " : " or ",
                               *item.name, item.id);
    }
    if (!suggestions.empty()) {
        message += "?";
    }
    throw CommandError(knobs::kExitNotFound, message + " (knobs list shows every item)");
}

// Answers whether the text is exactly one of the item's labels, letter case included. Set asks
// this first so that a label that looks like a quantity is not read as one. Options without a
// label are skipped.
bool LabelIndex(const knobs::ItemInfo& item, const std::string& text) {
    if (item.options) {
        for (const auto& label : *item.options) {
            if (label && *label == text) {
                return true;
            }
        }
    }
    return false;
}

// "Disabled, Auto" for a message: the labels a set of this item takes.
std::string LabelList(const knobs::ItemInfo& item) {
    // The result is empty when the item has no options or none with a label, and Set picks the
    // wording of its error by that.
    std::string labels;
    if (item.options) {
        for (const auto& label : *item.options) {
            if (label) {
                labels += (labels.empty() ? "\"" : ", \"") + *label + "\"";
            }
        }
    }
    return labels;
}

// The answer of a get without the item's identity, for the items of list and dump.
Json CurrentJson(const knobs::ItemInfo& item, const knobs::ItemAnswer& answer) {
    Json json = knobs::AnswerJson(item, answer);
    json.erase("id");
    json.erase("idNumber");
    json.erase("name");
    return json;
}

// Builds the text and the JSON side by side for the items that pass the filter. With --no-values
// no item is read, the JSON has no "current" member and the text has no group headings.
Output List(const knobs::PluginHost& host, const Options& options) {
    Output output;
    output.json["items"] = Json::array();
    std::optional<uint32_t> group;
    const auto& catalogue = host.Catalogue();
    for (size_t i = 0; i < catalogue.size(); ++i) {
        const knobs::ItemInfo& item = catalogue[i];
        if (!knobs::Matches(item, options.filter)) {
            continue;
        }
        Json entry = knobs::DescriptorJson(item);
        if (options.noValues) {
            output.text += knobs::DescriptorText(item);
        } else {
            const knobs::ItemAnswer answer = host.Get(i);
            entry["current"] = CurrentJson(item, answer);
            // An empty group compares unequal to any number, so the first item printed gets its
            // heading. After that a heading appears just when the group changes from the previous
            // printed item; a group whose items are not adjacent in the catalogue would get its
            // heading more than once.
            if (group != knobs::GroupOf(item.id)) {
                group = knobs::GroupOf(item.id);
                output.text += knobs::GroupTitle(*group) + "\n";
            }
            output.text += knobs::ValueLine(item, answer);
        }
        output.json["items"].push_back(std::move(entry));
    }
    return output;
}

// Every item read in this one process, in registration order.
Output Dump(const knobs::PluginHost& host) {
    Output output;
    output.json["items"] = Json::array();
    // Runs in parallel to items: element n holds the flags of element n there, so both must be
    // appended for every item, including one that failed to read.
    output.json["itemFlags"] = Json::array();
    const auto& catalogue = host.Catalogue();
    for (size_t i = 0; i < catalogue.size(); ++i) {
        const knobs::ItemAnswer answer = host.Get(i);
        output.json["items"].push_back(knobs::AnswerJson(catalogue[i], answer));
        // The flags tell a snapshot of this board from one of a board with other hardware.
        output.json["itemFlags"].push_back(catalogue[i].flags);
        output.text += knobs::AnswerText(catalogue[i], answer) + "\n";
    }
    return output;
}

// A failed status is not thrown: the answer is still printed in both forms, and just the exit code
// tells that the item failed.
Output Answer(const knobs::ItemInfo& item, const knobs::ItemAnswer& answer) {
    Output output;
    output.json = knobs::AnswerJson(item, answer);
    output.text = knobs::AnswerText(item, answer) + "\n";
    output.exitCode =
        knobs::IsSuccessStatus(answer.status) ? knobs::kExitOk : knobs::kExitItemFailed;
    return output;
}

// Returns the first match, or none when the board has no such item. RatioItemIndex does the same
// search but treats a missing item as an error.
std::optional<size_t> IndexOfId(const knobs::PluginHost& host, uint32_t id) {
    const auto& catalogue = host.Catalogue();
    for (size_t i = 0; i < catalogue.size(); ++i) {
        if (catalogue[i].id == id) {
            return i;
        }
    }
    return std::nullopt;
}

// Drops the status of a failed read, so it suits reads made for comparison, where a missing value
// is acceptable and must not fail the command.
std::optional<knobs::ItemAnswer> ReadIfOk(const knobs::PluginHost& host, size_t index) {
    knobs::ItemAnswer answer = host.Get(index);
    if (!knobs::IsSuccessStatus(answer.status)) {
        return std::nullopt;
    }
    return answer;
}

// Sends the set, then reads the item back and says what the set did: the effect the item's
// row gives for these operation bits, and whether the value read changed.
template <typename SendSet>
Output SetAndReadBack(const knobs::PluginHost& host, size_t index, const Options& options,
                      SendSet send) {
    // The order matters: the condition item and the old value are read before the set, the new
    // value after it, and ChangedVisibly then compares them. The send argument makes the actual
    // call, so single values, blocks and restored settings share these steps. A failed read before
    // or after the set leaves its part of the outcome empty and does not stop the command.
    const knobs::ItemInfo& item = host.Catalogue()[index];
    const uint32_t operation = options.Operation();
    std::optional<uint32_t> condition;
    // The effect of some items depends on the value of another item, named by whenId; 0 means
    // there is none. It is read ahead of the set because the set might change it. When that item
    // is missing or unreadable the condition stays empty and EffectsOf is told so.
    if (const auto row = knobs::FindEffectRow(item.id); row && row->whenId != 0) {
        if (const auto at = IndexOfId(host, row->whenId)) {
            if (const auto read = ReadIfOk(host, *at)) {
                condition = read->value;
            }
        }
    }
    knobs::SetOutcome outcome;
    outcome.before = ReadIfOk(host, index);
    const knobs::ItemAnswer answer = send();
    Output output = Answer(item, answer);
    // A refused set has no effect to describe, so the item is not read back and the output carries
    // just the answer with its failing exit code.
    if (!knobs::IsSuccessStatus(answer.status)) {
        return output;
    }
    outcome.effects = knobs::EffectsOf(item.id, operation, condition);
    outcome.readBack = ReadIfOk(host, index);
    outcome.notReadBack = knobs::UnreadableChange(item.id, answer);
    outcome.visibleChange = knobs::ChangedVisibly(outcome);
    output.json["effect"] = knobs::EffectJson(item, outcome);
    output.text += knobs::EffectText(item, outcome);
    if (!outcome.visibleChange) {
        // The reason in brackets depends on the effects: none known gives "the value read is the
        // same", a known but empty set says the operation bits do nothing, and otherwise the
        // effects are put into words, for instance for a set whose result is not visible in the
        // read value.
        output.note =
            fmt::format("set of 0x{:08X} changed nothing visible ({}){}", item.id,
                        !outcome.effects        ? "the value read is the same"
                        : *outcome.effects == 0 ? "these operation bits do nothing on this item"
                                                : knobs::EffectWords(*outcome.effects),
                        options.strict ? "" : "; --strict makes this exit 1");
        // The set itself succeeded, so without --strict the exit code stays that of success and
        // just the note tells of it.
        if (options.strict) {
            output.exitCode = knobs::kExitItemFailed;
        }
    }
    return output;
}

// A name that cannot be resolved throws, while an item that answers with a failure is still
// printed and gives the failing exit code through Answer.
Output Get(const knobs::PluginHost& host, const Options& options) {
    const size_t index = ResolveItem(host, options.item);
    return Answer(host.Catalogue()[index], host.Get(index));
}

// Takes one of two routes by what was typed: a block, sent with SetBlock, or a single value, sent
// with Set. Each route first refuses an item of the other kind. Everything that can be refused is
// refused before SetAndReadBack, so the messages that say nothing was sent hold.
Output Set(const knobs::PluginHost& host, const Options& options) {
    const size_t index = ResolveItem(host, options.item);
    const knobs::ItemInfo& item = host.Catalogue()[index];
    if (options.block) {
        if (!knobs::IsBlockItem(item)) {
            throw CommandError(knobs::kExitUsage,
                               fmt::format("item 0x{:08X} takes a VALUE, not a block", item.id));
        }
        // A copy, because the options are const and ResolvePairQuantities writes the converted
        // indexes into the block.
        knobs::Block block = *options.block;
        // Three cases: "0=5" without --raw needs the item's list for the range check; "0=50mV"
        // needs it for the conversion even with --raw; "0=5" with --raw needs neither, so the item
        // is not read here and the pair goes out as typed. Blocks of words and bytes skip this
        // step altogether.
        if (block.form == knobs::BlockForm::Pairs && (!options.raw || !block.quantities.empty())) {
            // The entries' units and ranges come from the item itself: read its value list
            // first, so a pair it cannot take is refused before anything is sent.
            const knobs::ItemAnswer current = host.Get(index);
            // A read can succeed and still bring no words; without them there are no entries to
            // convert or check against, so both cases stop here.
            if (!knobs::IsSuccessStatus(current.status) || !current.words) {
                throw CommandError(knobs::kExitItemFailed,
                                   fmt::format("item 0x{:08X} could not be read to convert the "
                                               "quantities; nothing was sent",
                                               item.id));
            }
            if (auto refusal = knobs::ResolvePairQuantities(item, *current.words, block)) {
                throw CommandError(knobs::kExitUsage, *refusal + "; nothing was sent");
            }
        }
        return SetAndReadBack(host, index, options,
                              [&] { return host.SetBlock(index, block, options.Operation()); });
    }
    if (knobs::IsBlockItem(item)) {
        throw CommandError(knobs::kExitUsage,
                           fmt::format("item 0x{:08X} takes a block: give --pairs, --words or "
                                       "--bytes instead of a VALUE",
                                       item.id));
    }
    std::optional<uint32_t> value;
    // Tries three readings in order. An exact label skips the quantity parser; a text with a unit,
    // such as "1.35V", gives an index or a refusal; a text without a unit, such as "3", gives no
    // quantity and falls through to ParseValue, which also handles the labels.
    if (auto quantity = LabelIndex(item, options.value)
                            ? std::nullopt
                            : knobs::ParseQuantity(item, options.value)) {
        // Refused even with --raw: a quantity the item cannot take has no index that could be
        // sent.
        if (const auto* refused = std::get_if<knobs::ValueRefused>(&*quantity)) {
            throw CommandError(knobs::kExitUsage, refused->reason);
        }
        value = std::get<uint32_t>(*quantity);
    } else {
        value = knobs::ParseValue(item, options.value);
    }
    // The check covers an index from any of the three readings. With --raw it is skipped, and a
    // value beyond the item's count is sent to the plug-in for it to answer.
    if (value && !options.raw) {
        if (auto refusal = knobs::IndexRefusal(item, *value)) {
            throw CommandError(knobs::kExitUsage,
                               *refusal + "; nothing was sent (--raw sends it anyway)");
        }
    }
    // Reached when the text is neither a label, a quantity nor an integer. The item's labels are
    // listed when it has some, since they are then the likeliest thing that was meant.
    if (!value) {
        const std::string labels = LabelList(item);
        throw CommandError(
            knobs::kExitUsage,
            labels.empty()
                ? fmt::format("malformed value \"{}\" for item 0x{:08X}: give a decimal or "
                              "0x-hex integer",
                              options.value, item.id)
                : fmt::format("malformed value \"{}\" for item 0x{:08X}: give one of its "
                              "labels {} or an index as a decimal or 0x-hex integer",
                              options.value, item.id, labels));
    }
    return SetAndReadBack(host, index, options,
                          [&] { return host.Set(index, *value, options.Operation()); });
}

// knobs serve runs the item commands' own code: its answers are their --json objects.
knobs::ItemCalls ServeCalls(const knobs::PluginHost& host) {
    // The three functions hold the host by reference, so the host must outlive them; in Run both
    // live until Serve has returned. Each call builds its own Options, so nothing carries over
    // from one request to the next or from the command line.
    knobs::ItemCalls calls;
    // Default options mean no filter and values included, so every item is read on each call.
    calls.list = [&host] { return List(host, Options{}).json; };
    calls.get = [&host](const std::string& item) {
        Options options;
        options.item = item;
        return Get(host, options).json;
    };
    calls.set = [&host](const knobs::SetRequest& request) {
        // raw and strict keep their default of false: a request cannot skip the range check of a
        // single value, and a set that changes nothing visible is told through the effect in the
        // JSON.
        Options options;
        options.item = request.item;
        options.value = request.value;
        options.save = request.save;
        options.apply = request.apply;
        if (request.blockForm) {
            // Any form other than "pairs" and "words" is read as bytes. The text for all three
            // comes from request.value, which then is not parsed as a single value.
            const knobs::BlockForm form = *request.blockForm == "pairs"   ? knobs::BlockForm::Pairs
                                          : *request.blockForm == "words" ? knobs::BlockForm::Words
                                                                          : knobs::BlockForm::Bytes;
            auto parsed = knobs::ParseBlock(form, request.value);
            // ParseBlock answers either a block or an error text. The text becomes a usage error,
            // raised before the item is looked up or read.
            if (const auto* error = std::get_if<std::string>(&parsed)) {
                throw CommandError(knobs::kExitUsage,
                                   fmt::format("{}: {}", knobs::BlockFormName(form), *error));
            }
            options.block = std::get<knobs::Block>(std::move(parsed));
        }
        return Set(host, options).json;
    };
    return calls;
}

Output FromReport(knobs::Report report) {
    // The braces fill Output by position, so its members must stay in the order text, json, exit
    // code, note.
    return Output{std::move(report.text), std::move(report.json), report.exitCode,
                  std::move(report.note)};
}

// Each setting goes back through the path of `set`, with its effect lines.
Output RestoreSettings(const knobs::PluginHost& host, const Options& options) {
    // Restore calls this with a catalogue index and the recorded value, which is either one number
    // or a block; the variant decides which host call is made. The Output is repacked as a Report
    // because Restore is written in terms of that type.
    const auto send = [&](size_t index, const std::variant<uint32_t, knobs::Block>& value) {
        Output set = SetAndReadBack(host, index, options, [&] {
            const auto* block = std::get_if<knobs::Block>(&value);
            return block ? host.SetBlock(index, *block, options.Operation())
                         : host.Set(index, std::get<uint32_t>(value), options.Operation());
        });
        return knobs::Report{std::move(set.text), std::move(set.json), set.exitCode,
                             std::move(set.note)};
    };
    // send refers to locals of this function, which is fine because Restore has returned before
    // they go out of scope.
    return FromReport(knobs::Restore(host, options.snapshot, options.Operation(), send));
}

// For the items a ratio command cannot do without: a board lacking one ends the command with a
// not-found error instead of returning nothing. The core type serves just the wording of the
// message.
size_t RatioItemIndex(const knobs::PluginHost& host, uint32_t id, knobs::CoreType cores) {
    const auto& catalogue = host.Catalogue();
    for (size_t i = 0; i < catalogue.size(); ++i) {
        if (catalogue[i].id == id) {
            return i;
        }
    }
    throw CommandError(knobs::kExitNotFound,
                       fmt::format("no item 0x{:08X} on this board: its {} core ratios cannot "
                                   "be changed",
                                   id, knobs::CoreTypeName(cores)));
}

// Works in three stages: look up both items of the core type, check every ratio against the item's
// minimum, then run the steps. The first two can throw and send nothing, so a bad entry in the
// middle of the list does not leave earlier slots already staged.
Output Ratio(const knobs::PluginHost& host, const Options& options) {
    const knobs::CoreType cores = *options.coreType;
    const knobs::RatioItems ids = knobs::RatioItemsOf(cores);
    knobs::RatioRun run;
    run.cores = cores;
    run.operation = options.Operation();
    // The descriptors are copied into the run, so RatioJson and RatioText can describe both items
    // without the host.
    run.selectItem = host.Catalogue()[RatioItemIndex(host, ids.selectId, cores)];
    run.ratioItem = host.Catalogue()[RatioItemIndex(host, ids.ratioId, cores)];
    run.slotCount = options.ratios.size();
    for (const knobs::SlotRatio& entry : options.ratios) {
        // The item's value is an index from its minimum; a lower ratio has none.
        if (entry.ratio < run.ratioItem.minimum) {
            throw CommandError(
                knobs::kExitUsage,
                fmt::format("ratio {} for slot {} is below the lowest ratio {} "
                            "of item 0x{:08X}",
                            entry.ratio, entry.slot, run.ratioItem.minimum, run.ratioItem.id));
        }
    }
    // RunRatioSteps decides on the sequence and knows items just by id; the function passed in
    // maps each id to its catalogue index and makes the set. The minimum goes along because the
    // item takes an index, not a ratio: with a minimum of 8, ratio 50 is index 42.
    run.steps =
        knobs::RunRatioSteps(cores, options.ratios, run.ratioItem.minimum, run.operation,
                             [&host, cores](uint32_t id, uint32_t value, uint32_t operation) {
                                 return host.Set(RatioItemIndex(host, id, cores), value, operation);
                             });
    Output output;
    output.json = knobs::RatioJson(run);
    output.text = knobs::RatioText(run);
    // The run counts as a success just when RatioCompleted finds the steps complete for the number
    // of slots asked for; otherwise the steps that were made are still printed, with a failing
    // exit code.
    output.exitCode =
        knobs::RatioCompleted(run.steps, run.slotCount) ? knobs::kExitOk : knobs::kExitItemFailed;
    return output;
}

// The eight slots' ratios as the processor holds them: select each slot and read the ratio
// item, whose value is the index from its minimum (0 also for a ratio at or below it). The
// select item is left at slot 0, as the plug-in built it.
Output RatioRead(const knobs::PluginHost& host, knobs::CoreType cores) {
    // Reading needs sets as well, because the ratio item answers for whichever slot is selected.
    // Both items are looked up before the first select, so a board without one of them is refused
    // with the selection untouched.
    const knobs::RatioItems ids = knobs::RatioItemsOf(cores);
    const size_t select = RatioItemIndex(host, ids.selectId, cores);
    const size_t ratio = RatioItemIndex(host, ids.ratioId, cores);
    const knobs::ItemInfo& ratioItem = host.Catalogue()[ratio];
    Output output;
    output.json["cores"] = knobs::CoreTypeName(cores);
    output.json["ratioItem"] = {{"id", fmt::format("0x{:08X}", ratioItem.id)},
                                {"name", ratioItem.name ? Json(*ratioItem.name) : Json(nullptr)},
                                {"minimum", ratioItem.minimum}};
    output.json["slots"] = Json::array();
    output.text =
        fmt::format("{} core ratios ({:08X} {}, lowest x{}):\n", knobs::CoreTypeName(cores),
                    ratioItem.id, ratioItem.name.value_or("-"), ratioItem.minimum);
    for (uint32_t slot = 0; slot < knobs::kSlotCount; ++slot) {
        // Operation 0 carries neither the save nor the apply bit; the set is made just to choose
        // the slot for the read that follows.
        const knobs::ItemAnswer selected = host.Set(select, slot, 0);
        // When the select is not answered with ITEM_STATUS_OK the ratio is not read, since it
        // could belong to the slot selected before. The select's own answer takes its place, and
        // its status is what the slot reports.
        const knobs::ItemAnswer read =
            selected.status == ITEM_STATUS_OK ? host.Get(ratio) : selected;
        Json entry = {
            {"slot", slot},
            {"status",
             {{"number", read.status},
              {"name", knobs::StatusName(read.status) ? Json(*knobs::StatusName(read.status))
                                                      : Json(nullptr)}}}};
        if (knobs::IsSuccessStatus(read.status)) {
            // The item answers an index, so the minimum is added back: index 42 with a minimum of
            // 8 is x50.
            const uint32_t value = read.value + ratioItem.minimum;
            entry["index"] = read.value;
            entry["ratio"] = value;
            output.text += fmt::format("  slot {}: x{}{}\n", slot, value,
                                       read.value == 0 ? " (the lowest, or below it)" : "");
        } else {
            // A failed slot keeps its row, with null for index and ratio, and the loop goes on;
            // one failure is enough for the whole command to exit as failed.
            entry["index"] = nullptr;
            entry["ratio"] = nullptr;
            output.text += fmt::format("  slot {}: {}\n", slot, knobs::StatusText(read.status));
            output.exitCode = knobs::kExitItemFailed;
        }
        output.json["slots"].push_back(std::move(entry));
    }
    // Its answer is not looked at: the readings are complete, and a failure here does not change
    // the exit code.
    host.Set(select, 0, 0);
    return output;
}

// Everything that can be checked without the board and the plug-in: refusing here writes
// nothing and loads nothing.
void CheckArguments(const CLI::App& set, const CLI::App& ratio, const CLI::App& list,
                    Options& options) {
    // Each part runs just for the subcommand that was given. An unknown group or kind must be
    // refused here, because an empty filter member could not be told from one that was not asked
    // for.
    if (list.parsed()) {
        if (!options.groupText.empty()) {
            options.filter.group = knobs::ParseGroup(options.groupText);
            if (!options.filter.group) {
                throw CommandError(knobs::kExitUsage,
                                   fmt::format("unknown group \"{}\": give its number (0x04) "
                                               "or its name (\"fan control\")",
                                               options.groupText));
            }
        }
        if (!options.kindText.empty()) {
            options.filter.kind = knobs::ParseKind(options.kindText);
            if (!options.filter.kind) {
                throw CommandError(knobs::kExitUsage,
                                   fmt::format("unknown kind \"{}\": give its number (0x02) or "
                                               "its name (\"voltage\")",
                                               options.kindText));
            }
        }
    }
    if (set.parsed()) {
        // The presence of blockForm tells that a block was typed, even one with an empty text,
        // which is then left to ParseBlock to judge.
        if (options.blockForm) {
            auto parsed = knobs::ParseBlock(*options.blockForm, options.blockText);
            if (const auto* error = std::get_if<std::string>(&parsed)) {
                throw CommandError(
                    knobs::kExitUsage,
                    fmt::format("--{}: {}", knobs::BlockFormName(*options.blockForm), *error));
            }
            options.block = std::get<knobs::Block>(std::move(parsed));
        } else if (set.get_option("VALUE")->count() == 0) {
            throw CommandError(knobs::kExitUsage,
                               "set needs a VALUE, or a block: --pairs, --words or --bytes");
        }
    }
    if (ratio.parsed()) {
        options.coreType = knobs::ParseCoreType(options.cores);
        if (!options.coreType) {
            throw CommandError(
                knobs::kExitUsage,
                fmt::format("unknown core type \"{}\" (performance, efficient)", options.cores));
        }
        if (options.slotRatios.empty()) {
            // Without slots the command just reads, so an operation flag would have no effect; it
            // is refused so that nobody takes the reading for a completed write.
            if (options.Operation() != 0) {
                throw CommandError(knobs::kExitUsage,
                                   "ratio with --save or --apply needs SLOT=RATIO[,...]; "
                                   "without them it only reads the eight slots");
            }
            // Leaves ratios empty, which is what Run uses to choose between RatioRead and Ratio.
            return;
        }
        auto parsed = knobs::ParseSlotRatios(options.slotRatios);
        if (const auto* error = std::get_if<std::string>(&parsed)) {
            throw CommandError(knobs::kExitUsage, *error);
        }
        options.ratios = std::get<std::vector<knobs::SlotRatio>>(std::move(parsed));
        // Tested after the slot list is parsed, so a malformed list is reported before a missing
        // flag.
        if (options.Operation() == 0) {
            throw CommandError(knobs::kExitUsage,
                               "ratio needs --apply or --save: without either the ratio items "
                               "stage and commit nothing");
        }
    }
}

void PrintMailboxLog(const tools::BoardLink& link) {
    // Goes to stderr, so that standard output holds just the command's result and stays parseable
    // with --json.
    for (const tools::MailboxRequest& record : link.MailboxLog()) {
        std::cerr << fmt::format(
            "mailbox: command 0x{:08X} \"{}\" {} offset {} size {} data 0x{:X}{}\n", record.command,
            record.name, record.guid, record.offset, record.size, record.data,
            record.known ? "" : " (unknown field)");
    }
}

// The stand-in writes beside the target and renames over it, so a write cut short (killed,
// disk full, a file-size limit) leaves the old board file whole instead of a truncated one.
void SaveBoard(const tools::BoardLink& link, const std::string& path) {
    // A failed write gives the same exit code as a board that could not be loaded.
    try {
        link.Save(path, 2);
    } catch (const tools::BoardLinkError& error) {
        throw CommandError(knobs::kExitNotFound, error.what());
    }
}

// The board files the command line asks for, written once the command is done.
void SaveRequested(const tools::BoardLink& board, const Options& options) {
    // Run refuses --state together with --save-board, so at most one of the two files is written
    // in a run. With neither option nothing is saved.
    if (!options.saveBoardFile.empty()) {
        SaveBoard(board, options.saveBoardFile);
    }
    if (!options.stateFile.empty()) {
        SaveBoard(board, options.stateFile);
    }
}

// The default board and its named variants, for "--board @NAME".
Output Boards(const tools::BoardLink& link) {
    // The names get their "@" here, so that they can be copied as they are into --board. The JSON
    // is a plain array, unlike the objects that list and dump print.
    Output output;
    output.json = Json::array();
    for (const tools::NamedBoard& board : link.Boards()) {
        output.json.push_back({{"name", "@" + board.name}, {"description", board.description}});
        output.text += fmt::format("@{:<28} {}\n", board.name, board.description);
    }
    return output;
}

// The command forms that need the virtual board, gathered by Run from the parsed subcommands
// because they do not show in Options.
struct Commands {
    bool boards = false;
    bool boardSave = false;
    bool boardTime = false;  // watch --board-time
};

// Without the virtual board, the first thing of the command line that needs it is refused
// before the plug-in loads: nothing was read or written.
void RefuseWithoutBoard(const tools::BoardLink& link, const knobs::DriverLibrary& driver,
                        const Options& options, const Commands& commands) {
    if (link.Present()) {
        return;
    }
    // The order of the rows decides which need is reported when several are given: a command comes
    // before the options, and just the first match is named.
    const std::pair<bool, const char*> needs[] = {
        {commands.boards, "knobs boards"},
        {commands.boardSave, "knobs board save"},
        {!options.boardFile.empty(), "--board"},
        {!options.saveBoardFile.empty(), "--save-board"},
        {!options.stateFile.empty(), "--state"},
        {options.mailboxLog, "--mailbox-log"},
        {options.trace, "--trace"},
        {commands.boardTime, "--board-time"},
    };
    for (const auto& [given, what] : needs) {
        if (given) {
            const std::string refusal =
                tools::NeedsBoard(what, driver.Path() + " is a driver library without one");
            // The first character tells an option from a command. "--state" gets the advice to run
            // the command without it; "knobs boards" does not, because nothing would be left to
            // run.
            throw CommandError(knobs::kExitUsage, what[0] == '-'
                                                      ? fmt::format("{} (on a real board, run the "
                                                                    "command without {})",
                                                                    refusal, what)
                                                      : refusal);
        }
    }
}

// Written by hand beside the definitions in Run, so a change to one of the program's own options
// has to be made in both places.
constexpr const char* kGlobalOptionsHelp =
    "Options of every command (before or after it):\n"
    "  --driver DIR       Folder of the driver library (default: the folder of knobs)\n"
    "  --board FILE       Board profile (JSON) to start from\n"
    "  --save-board FILE  Write the board's whole state to FILE after the command\n"
    "  --state FILE       Start from FILE (the default board when missing), save back to it\n"
    "  --trace            Print the plug-in's trace lines on stderr\n"
    "  --mailbox-log      Print the firmware-variable mailbox requests on stderr\n"
    "  --json             Write JSON on stdout, errors included\n"
    "  --allow-writes     Linux hardware backend: allow sets and the writes they make\n"
    "  --any-board        Linux hardware backend: read a board it does not serve (no sets)\n"
    "  --share-ports      Linux hardware backend: use ports a kernel driver holds\n"
    "  --version          The project's version";

// Goes through fixed stages: define the command line, parse it, check what can be checked alone,
// load the driver library, start the board, probe the driver, load the plug-in, run the one
// command, save the board files, print. Each stage can end the run with a CommandError, so a later
// stage may rely on the earlier ones. Commands that need no plug-in return before it is loaded.
int Run(int argc, char** argv, Options& options) {
    CLI::App app{"Host for the board plug-in"};
    app.name("knobs");
    // Exactly one subcommand has to be given; the choice of commands further down relies on it,
    // and its last branch needs no test.
    app.require_subcommand(1);
    // Lets an option that a subcommand does not know pass up to the program, so "knobs get ITEM
    // --json" works as well as "knobs --json get ITEM".
    app.fallthrough();
    app.add_option("--driver", options.driverDir,
                   "Folder of the driver library (KVIO); default: the folder of knobs. No "
                   "other place is searched");
    app.add_option("--board", options.boardFile, "Board profile (JSON) to start from");
    app.add_option("--save-board", options.saveBoardFile,
                   "Write the board's whole state to this file after the command");
    app.add_option("--state", options.stateFile,
                   "Start from this file (the default board when missing) and save back to it");
    app.add_flag("--trace", options.trace, "Print the plug-in's trace lines on stderr");
    app.add_flag("--mailbox-log", options.mailboxLog,
                 "Print the firmware-variable mailbox requests of the run on stderr");
    app.add_flag("--json", options.json, "Write JSON on stdout, errors included");
    app.add_flag("--allow-writes", options.linux.allowWrites,
                 "Linux hardware backend: allow sets and the writes they make");
    app.add_flag("--any-board", options.linux.anyBoard,
                 "Linux hardware backend: read a board it does not serve; sets stay refused");
    app.add_flag("--share-ports", options.linux.sharePorts,
                 "Linux hardware backend: use ports a kernel driver holds (no lock is shared)");

    app.set_version_flag("--version", std::string(KNOBS_VERSION), "The project's version");
    CLI::App* list =
        app.add_subcommand("list", "Every registered item with its current value, by group");
    list->add_option("WORD", options.filter.word,
                     "Only items whose name contains this text (any letter case)");
    list->add_option("--group", options.groupText, "Only this group: number or name");
    list->add_option("--kind", options.kindText, "Only this kind: number or name");
    list->add_flag("--no-values", options.noValues, "Descriptors only, without reading any item");
    CLI::App* dump = app.add_subcommand("dump", "Read every item in this one process");
    CLI::App* boards = app.add_subcommand("boards", "The named boards that --board @NAME selects");
    CLI::App* boardCommand = app.add_subcommand("board", "Board files");
    boardCommand->require_subcommand(1);
    CLI::App* boardSave =
        boardCommand->add_subcommand("save", "Write the board (the default, or --board) to FILE");
    boardSave->add_option("FILE", options.boardSaveFile, "Where to write it")->required();
    boardSave->add_flag("--force", options.force, "Replace FILE when it exists");
    CLI::App* get = app.add_subcommand("get", "Read an item");
    get->add_option("ITEM", options.item, "Id in hex or exact name")->required();
    CLI::App* set = app.add_subcommand("set", "Write an item");
    set->add_option("ITEM", options.item, "Id in hex or exact name")->required();
    // Not marked as required, because a block option may take its place; CheckArguments tests that
    // one of them is there.
    CLI::Option* value =
        set->add_option("VALUE", options.value, "Decimal or 0x-hex integer, or an option label");
    const struct {
        const char* name;
        knobs::BlockForm form;
        const char* help;
    } blockOptions[] = {
        {"--pairs", knobs::BlockForm::Pairs,
         "Block of KEY=VALUE[,...] 32-bit pairs; the end mark is appended"},
        {"--words", knobs::BlockForm::Words,
         "Block of W[,W...] 32-bit words; the end mark is appended"},
        {"--bytes", knobs::BlockForm::Bytes, "Block of B[,B...] bytes; no end mark"},
    };
    std::vector<CLI::Option*> blocks;
    for (const auto& block : blockOptions) {
        // Copied into the lambda by value: the lambda runs during the parse, when the loop
        // variable is long gone.
        const knobs::BlockForm form = block.form;
        // The callback just records the form and the text. Parsing waits for CheckArguments, where
        // an error becomes a CommandError that names the option.
        blocks.push_back(set->add_option_function<std::string>(
            block.name,
            [&options, form](const std::string& text) {
                options.blockForm = form;
                options.blockText = text;
            },
            block.help));
    }
    // Makes VALUE, --pairs, --words and --bytes mutually exclusive. Giving two of them is a parse
    // error, so blockForm and blockText cannot come from different options. The test keeps an
    // option from excluding itself.
    for (CLI::Option* block : blocks) {
        block->excludes(value);
        for (CLI::Option* other : blocks) {
            if (other != block) {
                block->excludes(other);
            }
        }
    }
    CLI::App* watch = app.add_subcommand("watch", "Sensor readings, refreshed on the board clock");
    // The range is checked during the parse, so an interval of 0 does not reach the watch loop.
    watch
        ->add_option("--interval", options.intervalMs,
                     "Milliseconds of board time between refreshes")
        ->check(CLI::Range(1u, 3600000u));
    watch->add_option("--count", options.count,
                      "Refreshes before it ends, 1 or more (default: until interrupted)");
    watch->add_flag("--csv", options.csv,
                    "A header, then one line per refresh: board and host time, each reading");
    watch->add_flag("--jsonl", options.jsonl,
                    "One JSON object per refresh and line, as it is read");
    watch->add_flag("--fail-on-alarm", options.failOnAlarm,
                    "Exit 1 after the first refresh with an alarm, naming it");
    watch->add_flag("--board-time", options.boardTimeOnly,
                    "Advance only the board clock between refreshes; no real time passes");
    // set, restore and ratio bind --save and --apply to the same two members. They cannot collide,
    // since one run has one subcommand, and Operation serves all three.
    set->add_flag("--save", options.save, "ITEM_OPERATION_SAVE: store into the persistent setting");
    set->add_flag("--raw", options.raw,
                  "Send VALUE as the plain index, even outside the item's published range");
    set->add_flag("--apply", options.apply, "ITEM_OPERATION_APPLY: apply to the hardware now");
    set->add_flag("--strict", options.strict, "Exit 1 when the set changed nothing visible");
    // Declared here and not inside the serve branch, because CLI11 keeps references to its members
    // that are written during the parse and read much later.
    knobs::ServeOptions serveOptions;
    CLI::App* serve = app.add_subcommand(
        "serve", "Sensors, items and a dashboard over HTTP on loopback until Ctrl-C");
    serve->add_option("--listen", serveOptions.listen, "ADDR:PORT to listen on")
        ->capture_default_str();
    serve->add_flag("--allow-remote", serveOptions.allowRemote,
                    "Allow a --listen address other than loopback (plain HTTP)");
    serve->add_option("--interval", serveOptions.intervalMs, "Milliseconds between sensor samples")
        ->check(CLI::Range(1u, 3600000u));
    // Shares its name with an option of the program. Typed after "serve" it is this one, typed
    // before "serve" it is the program's; a value reaches each just from its own place.
    serve->add_flag("--allow-writes", serveOptions.allowWrites,
                    "Take item sets (POST) that carry the token");
    serve->add_option("--token-file", serveOptions.tokenFile,
                      "The token's file (created when missing); default: in the state folder");
    serve->add_option("--cors", serveOptions.cors,
                      "One exact origin (scheme://host:port) allowed to call from its pages");
    serve->add_flag("--board-time", serveOptions.boardTime,
                    "The interval passes on the board clock only; samples follow quickly");
    CLI::App* defaults = app.add_subcommand(
        "defaults", "Settings that differ from their item's published default; writes nothing");
    CLI::App* restore = app.add_subcommand(
        "restore", "Set back the settings a knobs dump --json of this board recorded");
    restore->add_option("SNAPSHOT", options.snapshot, "The knobs dump --json file")->required();
    restore->add_flag("--save", options.save, "ITEM_OPERATION_SAVE: store into the settings");
    restore->add_flag("--apply", options.apply, "ITEM_OPERATION_APPLY: apply to the hardware now");
    CLI::App* ratio = app.add_subcommand(
        "ratio", "Change turbo ratios per slot: select, set, then commit with select 255");
    ratio->add_option("CORES", options.cores, "performance or efficient")->required();
    // Optional: leaving it out turns the command from a change into a reading.
    ratio->add_option("SLOTS", options.slotRatios,
                      "SLOT=RATIO[,...], slot 0-7, ratio 1-255; without it the eight slots "
                      "are read");
    ratio->add_flag("--save", options.save, "ITEM_OPERATION_SAVE: stage for the saved ratios");
    ratio->add_flag("--apply", options.apply, "ITEM_OPERATION_APPLY: stage for the processor");

    // A subcommand's help does not show the options of the program; name them there.
    for (CLI::App* sub : app.get_subcommands({})) {
        sub->footer(kGlobalOptionsHelp);
    }
    // CLI11 reports requests for the version and for help as exceptions derived from ParseError,
    // so their handlers must stand before the general one or they would end as usage errors.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForVersion&) {
        std::cout << "knobs " << KNOBS_VERSION << '\n';
        return knobs::kExitOk;
    } catch (const CLI::CallForHelp&) {
        (options.json ? std::cerr : std::cout) << app.help();
        return knobs::kExitOk;
    } catch (const CLI::CallForAllHelp&) {
        (options.json ? std::cerr : std::cout) << app.help("", CLI::AppFormatMode::All);
        return knobs::kExitOk;
    } catch (const CLI::ParseError& error) {
        // CLI11 reports a misspelt command as a missing one; name what was given instead.
        if (app.get_subcommands().empty() && !app.remaining().empty()) {
            throw CommandError(knobs::kExitUsage,
                               fmt::format("unknown command \"{}\" (commands: list, dump, get, "
                                           "set, ratio, watch, serve, defaults, restore, "
                                           "boards, board)",
                                           app.remaining().front()));
        }
        throw CommandError(knobs::kExitUsage, error.what());
    }
    CheckArguments(*set, *ratio, *list, options);
    // --state both loads and saves, so with --board there would be two starting points and with
    // --save-board a second target.
    if (!options.stateFile.empty() &&
        (!options.boardFile.empty() || !options.saveBoardFile.empty())) {
        throw CommandError(
            knobs::kExitUsage,
            "--state loads and saves its file: give it without --board and --save-board");
    }
    // Checked before the driver library is loaded, so a refusal leaves nothing touched.
    if (boardSave->parsed() && !options.force && std::filesystem::exists(options.boardSaveFile)) {
        throw CommandError(knobs::kExitUsage,
                           "the board file " + options.boardSaveFile +
                               " exists; nothing was written (--force replaces it)");
    }
    const knobs::DriverLibrary driver = knobs::DriverLibrary::Open(options.driverDir);
    tools::BoardLink board;
    // Bind looks for the board's interface in the library just loaded. A library without it gives
    // a link whose Present is false, which the steps below handle; an exception means that binding
    // itself failed.
    try {
        board = tools::BoardLink::Bind(driver.Handle());
    } catch (const tools::BoardLinkError& error) {
        throw CommandError(knobs::kExitNotFound, driver.Path() + ": " + error.what());
    }
    RefuseWithoutBoard(board, driver, options,
                       Commands{boards->parsed(), boardSave->parsed(),
                                (watch->parsed() && options.boardTimeOnly) ||
                                    (serve->parsed() && serveOptions.boardTime)});
    // Names the command for the backend when it may send sets that store or apply. ratio counts
    // just with slots and restore just with --save or --apply. The selecting sets that a ratio
    // reading makes are not included.
    const std::string writes =
        set->parsed()                                          ? "knobs set"
        : ratio->parsed() && !options.ratios.empty()           ? "knobs ratio"
        : restore->parsed() && (options.save || options.apply) ? "knobs restore --save/--apply"
        : serve->parsed() && serveOptions.allowWrites          ? "knobs serve --allow-writes"
                                                               : "";
    // Beside the Linux hardware backend, serve takes POSTs only with both --allow-writes.
    knobs::PrepareLinuxBackend(driver, options.linux, writes, std::cerr);
    // Answered from the link alone, before a board is started or the plug-in loaded.
    if (boards->parsed()) {
        const Output output = Boards(board);
        std::cout << (options.json ? ToText(output.json) + "\n" : output.text);
        return knobs::kExitOk;
    }
    // Without a virtual board the options that need one have been refused above, so there is
    // nothing to start and the plug-in works on what the driver reaches.
    if (board.Present()) {
        StartBoard(board, options);
    }
    // Saved right after the start and before the plug-in loads, so the file holds the board as it
    // was created, without anything the plug-in might have changed.
    if (boardSave->parsed()) {
        SaveBoard(board, options.boardSaveFile);
        if (options.json) {
            std::cout << ToText(Json{{"saved", options.boardSaveFile}}) << '\n';
        }
        return knobs::kExitOk;
    }
    // Turned on before the plug-in is loaded, so that lines it traces while loading are shown too.
    if (options.trace) {
        board.TraceEcho(true);
    }
    // Asked before the plug-in is loaded, so a driver that does not answer ends the run with its
    // own message and not with failures of single items.
    if (const auto silent = driver.Probe()) {
        throw CommandError(knobs::kExitNotFound,
                           fmt::format("the driver library {} does not answer: {} (is its "
                                       "kernel driver installed and running, and knobs run as "
                                       "administrator?); nothing was read",
                                       driver.Path(), *silent));
    }
    // Must come after the driver library and the board, since loading builds the items on them. It
    // lives until Run returns, which the references held by ServeCalls depend on.
    const knobs::PluginHost host(knobs::DefaultPluginPath());

    if (watch->parsed()) {
        knobs::WatchOptions w;
        w.intervalMs = options.intervalMs;
        // Asks whether the option was typed and not whether the value is 0, so without it w.count
        // keeps its own default.
        if (watch->count("--count") != 0) {
            w.count = options.count;
        }
        w.json = options.json;
        w.jsonl = options.jsonl;
        w.csv = options.csv;
        w.failOnAlarm = options.failOnAlarm;
        // Redrawing in place suits just a person at a terminal; in the machine formats, or with
        // output sent to a file or a pipe, it is off.
        w.inPlace = !options.json && !options.jsonl && !options.csv && tools::IsTerminal(stdout);
        w.realPace = !options.boardTimeOnly;
        // Watch writes its readings to the streams as they come, so it does not go through Output
        // and returns its own exit code.
        return knobs::Watch(host, board, w, std::cout, std::cerr);
    }
    if (serve->parsed()) {
        const int code = knobs::Serve(host, board, serveOptions, ServeCalls(host));
        // The board is saved once the server has ended, so it includes the sets that came in over
        // HTTP.
        SaveRequested(board, options);
        return code;
    }
    Output output;
    if (list->parsed()) {
        output = List(host, options);
    } else if (dump->parsed()) {
        // The order matters for ratio: without slots it is taken here as a reading, while with
        // slots it falls through to the last branch, the only command left by then.
        output = Dump(host);
    } else if (ratio->parsed() && options.ratios.empty()) {
        output = RatioRead(host, *options.coreType);
    } else if (get->parsed()) {
        output = Get(host, options);
    } else if (set->parsed()) {
        output = Set(host, options);
    } else if (defaults->parsed() || restore->parsed()) {
        output =
            defaults->parsed() ? FromReport(knobs::Defaults(host)) : RestoreSettings(host, options);
    } else {
        output = Ratio(host, options);
    }
    if (options.mailboxLog) {
        PrintMailboxLog(board);
    }
    // Comes before the printing: if a save throws, the result is not printed and standard output
    // does not report a success beside the error.
    SaveRequested(board, options);
    if (options.json) {
        std::cout << ToText(output.json) << '\n';
    } else {
        // The note goes to stderr and just in text mode, so it does not mix with the result.
        std::cout << output.text;
        if (!output.note.empty()) {
            std::cerr << "knobs: " << output.note << '\n';
        }
    }
    return output.exitCode;
}

// Before CLI11 has parsed anything, an error must already know whether to speak JSON.
bool WantsJson(int argc, char** argv) {
    // Looks at the raw arguments, since a parse error can come before CLI11 has filled
    // options.json. It just compares texts, so an argument equal to "--json" counts wherever it
    // stands.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--json") {
            return true;
        }
    }
    return false;
}

}  // namespace

// Turns each outcome into an exit code and one error line. A CommandError brings its own code; any
// other standard exception counts as an internal error and exits like a failed item. With --json
// the error is an object on standard output, where a caller expects the result; otherwise it is
// text on stderr.
int main(int argc, char** argv) {
    Options options;
    try {
        return Run(argc, argv, options);
    } catch (const CommandError& error) {
        // Either source is enough: options.json when the parse got that far, the scan of the
        // arguments when it did not.
        if (options.json || WantsJson(argc, argv)) {
            std::cout << ToText(knobs::ErrorJson(error.code(), OneLine(error.what()))) << '\n';
        } else {
            std::cerr << "knobs: " << OneLine(error.what()) << '\n';
        }
        return error.code();
    } catch (const std::exception& error) {
        // Not a documented outcome: the board or a library failed under the tool.
        const std::string message = std::string("internal error: ") + error.what();
        if (WantsJson(argc, argv)) {
            std::cout << ToText(knobs::ErrorJson(knobs::kExitItemFailed, OneLine(message))) << '\n';
        } else {
            std::cerr << "knobs: " << OneLine(message) << '\n';
        }
        return knobs::kExitItemFailed;
    }
}

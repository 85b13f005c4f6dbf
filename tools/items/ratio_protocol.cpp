/*
 * Turns text such as "2=50,0=52" into slot and ratio pairs, sends them to a pair of items as a
 * select, set and commit sequence, and reports the outcome as JSON or text. ParseSlotRatios checks
 * the input first, so RunRatioSteps can send its pairs without testing them again. RunRatioSteps
 * reaches the items only through the caller's callback and records each answer in a step. The two
 * report functions read those steps from a RatioRun and rely on RatioCompleted to decide whether
 * an effect may be claimed.
 */
#include "tools/items/ratio_protocol.h"

#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include "plugin/framework/item_records.h"
#include "tools/items/item_effects.h"
#include "tools/items/item_text.h"

namespace knobs {
namespace {

using Json = nlohmann::ordered_json;

// Accepts plain digits from 0 to `most`. The three-character limit keeps the number at 999 or
// less, so the conversion cannot overflow; leading zeros count towards it, so "007" is 7 but
// "0007" is refused.
std::optional<uint32_t> ParseDecimal(const std::string& text, uint32_t most) {
    if (text.empty() || text.size() > 3) {
        return std::nullopt;
    }
    uint32_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // from_chars stops at the first character that is not a digit, so the end pointer must be
    // compared too; without that, "50x" would pass as 50.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value > most) {
        return std::nullopt;
    }
    return value;
}

std::string Hex(uint32_t word) {
    return fmt::format("0x{:08X}", word);
}

Json ItemRef(const ItemInfo& item) {
    return {{"id", Hex(item.id)}, {"name", item.name ? Json(*item.name) : Json(nullptr)}};
}

std::string Operations(uint32_t operation) {
    std::string text;
    for (const auto& name : OperationNames(operation)) {
        // The text is empty only before the first name, so the separator goes between names and
        // does not lead.
        text += (text.empty() ? "" : "+") + name;
    }
    return text.empty() ? "none" : text;
}

// The commit of the apply way writes the ratio MSRs; of the save way, the saved-ratio variables.
Effects RatioEffects(uint32_t operation) {
    // Apply is tested first, so an operation with both bits set reports only the applied effect.
    if (operation & ITEM_OPERATION_APPLY) {
        return kEffectApplied;
    }
    return operation & ITEM_OPERATION_SAVE ? Effects(kEffectSaved) : Effects(0);
}

}  // namespace

RatioItems RatioItemsOf(CoreType cores) {
    return cores == CoreType::Performance ? RatioItems{0x030600F0, 0x03060013}
                                          : RatioItems{0x030600F5, 0x03060015};
}

const char* CoreTypeName(CoreType cores) {
    return cores == CoreType::Performance ? "performance" : "efficient";
}

std::optional<CoreType> ParseCoreType(const std::string& text) {
    if (text == "performance") {
        return CoreType::Performance;
    }
    if (text == "efficient") {
        return CoreType::Efficient;
    }
    return std::nullopt;
}

// Gives the pairs in the order typed, or an error text. "2=50,0=52" yields {2,50} then {0,52}, and
// "all=57" yields eight pairs for slots 0 to 7. The "all=" form cannot be mixed with others: in
// "all=57,0=50" the whole rest of the text is read as one ratio and refused.
std::variant<std::vector<SlotRatio>, std::string> ParseSlotRatios(const std::string& text) {
    std::vector<SlotRatio> ratios;
    constexpr std::string_view kAll = "all=";
    if (text.starts_with(kAll)) {
        const auto ratio = ParseDecimal(text.substr(kAll.size()), 255);
        if (!ratio || *ratio == 0) {
            return fmt::format(
                "malformed slot ratio \"{}\": all=RATIO alone sets every slot, ratio 1 … 255",
                text);
        }
        for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
            ratios.push_back({slot, *ratio});
        }
        return ratios;
    }
    size_t begin = 0;
    for (;;) {
        const size_t comma = text.find(',', begin);
        // Without a further comma, `comma` is npos and the length becomes huge; substr cuts it at
        // the end of the text. Empty text or a trailing comma gives an empty element, which has no
        // '=' and is reported as malformed.
        const std::string element = text.substr(begin, comma - begin);
        const size_t equals = element.find('=');
        const auto slot = equals == std::string::npos
                              ? std::nullopt
                              : ParseDecimal(element.substr(0, equals), kSlotCount - 1);
        const auto ratio = equals == std::string::npos
                               ? std::nullopt
                               : ParseDecimal(element.substr(equals + 1), 255);
        // Slot 0 is valid but ratio 0 is not, so the zero test applies to the ratio alone.
        if (!slot || !ratio || *ratio == 0) {
            return fmt::format(
                "malformed slot ratio \"{}\": give SLOT=RATIO, slot 0 … 7, ratio 1 … 255", element);
        }
        // A repeated slot is an error even when both ratios agree; neither the first nor the last
        // one wins silently.
        for (const SlotRatio& earlier : ratios) {
            if (earlier.slot == *slot) {
                return fmt::format("slot {} is given twice", *slot);
            }
        }
        ratios.push_back({*slot, *ratio});
        if (comma == std::string::npos) {
            return ratios;
        }
        begin = comma + 1;
    }
}

const char* StepName(RatioStep::Kind kind) {
    switch (kind) {
        case RatioStep::Kind::Select:
            return "select";
        case RatioStep::Kind::Set:
            return "set";
        case RatioStep::Kind::Commit:
            break;
    }
    return "commit";
}

// The subtraction is unsigned and does not check the order. Ratio 5 with minimum 8 wraps to
// 0xFFFFFFFD, which the reports print as -3 through their int32_t casts.
uint32_t RatioIndex(uint32_t ratio, uint32_t minimum) {
    return ratio - minimum;
}

// Two slots give six steps: select, set, select, set, then select 255 and commit. The order
// matters because the ratio item is sent no slot number; the select before it names the slot. The
// caller must pass the ratio item's own minimum, since the index sent depends on it.
std::vector<RatioStep> RunRatioSteps(CoreType cores, const std::vector<SlotRatio>& ratios,
                                     uint32_t minimum, uint32_t operation, const SetItemCall& set) {
    const RatioItems items = RatioItemsOf(cores);
    std::vector<RatioStep> steps;
    // Runs one step; false once it failed, which ends the sequence.
    const auto run = [&](RatioStep step, uint32_t stepOperation) {
        // The answer is stored before the step is recorded, so a failed step also appears in the
        // result, as its last entry.
        step.answer = set(step.itemId, step.value, stepOperation);
        steps.push_back(step);
        return IsSuccessStatus(step.answer.status);
    };
    // The select item does not look at the operation; it is sent as the ratio item gets it.
    for (const SlotRatio& entry : ratios) {
        // The || skips the set when the select failed, so a ratio is not sent while a different
        // slot may be selected. Returning here also leaves out the commit pair.
        if (!run(
                {RatioStep::Kind::Select, items.selectId, entry.slot, std::nullopt, entry.slot, {}},
                operation) ||
            !run({RatioStep::Kind::Set,
                  items.ratioId,
                  entry.slot,
                  entry.ratio,
                  RatioIndex(entry.ratio, minimum),
                  {}},
                 operation)) {
            return steps;
        }
    }
    // An empty ratio list still reaches this point and sends the two commit steps. The commit
    // itself is sent only if the select of 255 succeeded, and its value is 0 because no ratio goes
    // with it.
    if (run({RatioStep::Kind::Select, items.selectId, kCommitSlot, std::nullopt, kCommitSlot, {}},
            operation)) {
        run({RatioStep::Kind::Commit, items.ratioId, kCommitSlot, std::nullopt, 0, {}}, operation);
    }
    return steps;
}

// One slot needs 4 steps and eight need 18: two for each slot plus the commit pair. `slotCount`
// must be the number of pairs given to RunRatioSteps, otherwise a successful run counts as
// incomplete.
bool RatioCompleted(const std::vector<RatioStep>& steps, size_t slotCount) {
    if (steps.size() != 2 * slotCount + 2) {
        return false;
    }
    // The length alone proves too little, because a failed final commit still leaves a full-length
    // list.
    for (const RatioStep& step : steps) {
        if (!IsSuccessStatus(step.answer.status)) {
            return false;
        }
    }
    return true;
}

Json RatioJson(const RatioRun& run) {
    Json json;
    json["cores"] = CoreTypeName(run.cores);
    json["operation"] = {{"number", run.operation}, {"names", OperationNames(run.operation)}};
    json["selectItem"] = ItemRef(run.selectItem);
    json["ratioItem"] = ItemRef(run.ratioItem);
    // The minimum is added after ItemRef has built the object, so readers can get back from a
    // step's index to its ratio.
    json["ratioItem"]["minimum"] = run.ratioItem.minimum;
    Json steps = Json::array();
    for (const RatioStep& step : run.steps) {
        Json entry;
        entry["step"] = StepName(step.kind);
        entry["item"] = Hex(step.itemId);
        entry["slot"] = step.slot;
        // Select and commit steps carry no ratio and show null, which keeps the same keys in each
        // entry.
        entry["ratio"] = step.ratio ? Json(*step.ratio) : Json(nullptr);
        // Shown as signed, so an index below the item's minimum reads as a small negative number.
        entry["value"] = int32_t(step.value);
        entry["status"] = {
            {"number", step.answer.status},
            {"name", StatusName(step.answer.status) ? Json(*StatusName(step.answer.status))
                                                    : Json(nullptr)}};
        steps.push_back(std::move(entry));
    }
    json["steps"] = std::move(steps);
    json["completed"] = RatioCompleted(run.steps, run.slotCount);
    // The effect is derived from the operation that was asked for, so it is given only for a
    // completed run and is null otherwise.
    if (json["completed"]) {
        const Effects effects = RatioEffects(run.operation);
        json["effect"] = {{"text", EffectWords(effects)}, {"names", EffectNames(effects)}};
    } else {
        json["effect"] = nullptr;
    }
    return json;
}

std::string RatioText(const RatioRun& run) {
    std::string text =
        fmt::format("{} core ratios, operation {}, ratio minimum {}\n", CoreTypeName(run.cores),
                    Operations(run.operation), run.ratioItem.minimum);
    for (const RatioStep& step : run.steps) {
        // Set and commit steps both go to the ratio item; only select steps use the other one.
        const ItemInfo& item =
            step.kind == RatioStep::Kind::Select ? run.selectItem : run.ratioItem;
        std::string what;
        switch (step.kind) {
            case RatioStep::Kind::Select:
                what =
                    step.slot == kCommitSlot ? "255 (commit)" : fmt::format("slot {}", step.slot);
                break;
            case RatioStep::Kind::Set:
                // Reading the ratio here needs every Set step to hold one, as RunRatioSteps makes
                // sure; a step list built elsewhere must do the same.
                what = fmt::format("ratio {} (index {}) for slot {}", *step.ratio,
                                   int32_t(step.value), step.slot);
                break;
            case RatioStep::Kind::Commit:
                what = "staged ratios";
                break;
        }
        text += fmt::format("  {:<6} {:08X} {}: {}, {}\n", StepName(step.kind), item.id,
                            item.name.value_or("-"), what, StatusText(step.answer.status));
    }
    if (!RatioCompleted(run.steps, run.slotCount)) {
        text += "  stopped: the last step failed, nothing after it was sent\n";
    } else {
        text += "  effect: " + EffectWords(RatioEffects(run.operation)) + "\n";
    }
    return text;
}

}  // namespace knobs

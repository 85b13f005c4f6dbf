// The turbo-ratio change sequence, run through the items' own callbacks: for each slot, set
// the core-select item to the slot and the ratio item to the ratio's index; then set the
// select item to 255 and the ratio item once more with the same operation, which commits what
// was staged (to the ratio MSRs with ITEM_OPERATION_APPLY, to the saved-ratio variables with
// ITEM_OPERATION_SAVE alone).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/items/item_info.h"

namespace knobs {

enum class CoreType { Performance, Efficient };

struct RatioItems {
    uint32_t selectId;
    uint32_t ratioId;
};
RatioItems RatioItemsOf(CoreType cores);
const char* CoreTypeName(CoreType cores);
// "performance" or "efficient".
std::optional<CoreType> ParseCoreType(const std::string& text);

inline constexpr uint32_t kSlotCount = 8;
inline constexpr uint32_t kCommitSlot = 255;

struct SlotRatio {
    uint32_t slot = 0;   // 0 … 7
    uint32_t ratio = 0;  // 1 … 255; 0 would mean "nothing staged" to the item
};

// "2=50,0=52", decimal; each slot at most once, in the order given. "all=57" alone stands for
// every slot, 0 … 7, at that ratio. The error text names the element that is wrong.
std::variant<std::vector<SlotRatio>, std::string> ParseSlotRatios(const std::string& text);

struct RatioStep {
    enum class Kind { Select, Set, Commit };
    Kind kind = Kind::Select;
    uint32_t itemId = 0;
    uint32_t slot = 0;              // the slot selected or staged; 255 for the commit steps
    std::optional<uint32_t> ratio;  // Set steps
    uint32_t value = 0;             // what the step sent
    ItemAnswer answer;
};
const char* StepName(RatioStep::Kind kind);

// Sets `value` with `operation` on the item `id` and returns its answer.
using SetItemCall = std::function<ItemAnswer(uint32_t id, uint32_t value, uint32_t operation)>;

// The index a ratio item takes for `ratio`: ratio - minimum (the item adds its minimum back).
uint32_t RatioIndex(uint32_t ratio, uint32_t minimum);

// Every step, in order; a step whose status is not a success is the last one run.
std::vector<RatioStep> RunRatioSteps(CoreType cores, const std::vector<SlotRatio>& ratios,
                                     uint32_t minimum, uint32_t operation, const SetItemCall& set);

// The steps ran to the end and each answered a success status.
bool RatioCompleted(const std::vector<RatioStep>& steps, size_t slotCount);

struct RatioRun {
    CoreType cores = CoreType::Performance;
    uint32_t operation = 0;
    ItemInfo selectItem;
    ItemInfo ratioItem;
    size_t slotCount = 0;
    std::vector<RatioStep> steps;
};
// A completed run ends with its effect in the words of a set's: "applied now" with
// ITEM_OPERATION_APPLY (whatever ITEM_OPERATION_SAVE says), "saved for the next boot" with
// ITEM_OPERATION_SAVE alone.
nlohmann::ordered_json RatioJson(const RatioRun& run);
std::string RatioText(const RatioRun& run);

}  // namespace knobs

#include "tools/items/item_block.h"

#include <fmt/format.h>

#include "tools/items/item_lookup.h"

namespace knobs {
namespace {

std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> parts;
    if (text.empty()) {
        return parts;
    }
    size_t begin = 0;
    for (;;) {
        const size_t comma = text.find(',', begin);
        parts.push_back(text.substr(begin, comma - begin));
        if (comma == std::string::npos) {
            return parts;
        }
        begin = comma + 1;
    }
}

// A number as VALUE of set takes it (no option labels here).
std::optional<uint32_t> ParseNumber(const std::string& text) {
    return ParseValue(ItemInfo{}, text);
}

// Digits with a unit after them ("-50mV", "1.2V"); which unit fits is the item's to say.
bool LooksLikeQuantity(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && ((text[end - 1] >= 'a' && text[end - 1] <= 'z') ||
                       (text[end - 1] >= 'A' && text[end - 1] <= 'Z'))) {
        --end;
    }
    return end > 0 && end < text.size() && text[end - 1] >= '0' && text[end - 1] <= '9';
}

std::string Malformed(const std::string& element, const char* expected) {
    return fmt::format("malformed block element \"{}\": {}", element, expected);
}

}  // namespace

const char* BlockFormName(BlockForm form) {
    switch (form) {
        case BlockForm::Pairs:
            return "pairs";
        case BlockForm::Words:
            return "words";
        case BlockForm::Bytes:
            break;
    }
    return "bytes";
}

std::variant<Block, std::string> ParseBlock(BlockForm form, const std::string& text) {
    Block block;
    block.form = form;
    const std::vector<std::string> elements = SplitCommas(text);
    if (form == BlockForm::Bytes && elements.empty()) {
        return std::string("a byte block needs at least one byte");
    }
    for (const std::string& element : elements) {
        switch (form) {
            case BlockForm::Pairs: {
                const size_t equals = element.find('=');
                if (equals == std::string::npos) {
                    return Malformed(element, "give KEY=VALUE");
                }
                const auto key = ParseNumber(element.substr(0, equals));
                auto value = ParseNumber(element.substr(equals + 1));
                if (key && !value && LooksLikeQuantity(element.substr(equals + 1))) {
                    block.quantities.emplace_back(block.values.size() / 2,
                                                  element.substr(equals + 1));
                    value = 0;
                }
                if (!key || !value) {
                    return Malformed(element,
                                     "KEY and VALUE are decimal or 0x-hex 32-bit numbers; VALUE "
                                     "may be a quantity such as -50mV");
                }
                if (*key == kBlockEnd) {
                    return Malformed(element, "the key 0xFFFFFFFF is the end mark");
                }
                block.values.push_back(*key);
                block.values.push_back(*value);
                break;
            }
            case BlockForm::Words: {
                const auto word = ParseNumber(element);
                if (!word) {
                    return Malformed(element, "a word is a decimal or 0x-hex 32-bit number");
                }
                if (*word == kBlockEnd) {
                    return Malformed(element, "the word 0xFFFFFFFF is the end mark");
                }
                block.values.push_back(*word);
                break;
            }
            case BlockForm::Bytes: {
                const auto byte = ParseNumber(element);
                if (!byte || *byte > 0xFF || (!element.empty() && element[0] == '-')) {
                    return Malformed(element, "a byte is 0 … 255, decimal or 0x-hex");
                }
                block.values.push_back(*byte);
                break;
            }
        }
    }
    if (form == BlockForm::Bytes) {
        block.buffer.assign((block.values.size() + 3) / 4, 0);
        for (size_t i = 0; i < block.values.size(); ++i) {
            block.buffer[i / 4] |= block.values[i] << (8 * (i % 4));
        }
        block.dataSize = uint32_t(block.values.size());
    } else {
        block.values.push_back(kBlockEnd);
        block.buffer = block.values;
        block.dataSize = uint32_t(block.buffer.size() * sizeof(uint32_t));
    }
    return block;
}

std::string BlockText(const Block& block) {
    std::string text;
    const size_t shown =
        block.form == BlockForm::Bytes ? block.values.size() : block.values.size() - 1;  // end mark
    const size_t stride = block.form == BlockForm::Pairs ? 2 : 1;
    for (size_t i = 0; i + stride <= shown; i += stride) {
        text += i == 0 ? "" : ",";
        if (block.form == BlockForm::Pairs) {
            text += fmt::format("{}={}", block.values[i], block.values[i + 1]);
        } else {
            text += fmt::format("{}", block.values[i]);
        }
    }
    return text;
}

}  // namespace knobs

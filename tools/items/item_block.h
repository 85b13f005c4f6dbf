// Value blocks that `knobs set` hands to block-valued items (kind 0x0D) through the status
// record's data pointer, in the three forms the items read.
#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace knobs {

inline constexpr uint32_t kBlockEnd = 0xFFFFFFFF;

enum class BlockForm {
    Pairs,  // KEY=VALUE,…: 32-bit key and value words, then the end mark
    Words,  // W,…: 32-bit words, then the end mark
    Bytes,  // B,…: bytes, packed from byte 0 of the first word, no end mark
};
const char* BlockFormName(BlockForm form);

struct Block {
    BlockForm form = BlockForm::Words;
    // Pairs and Words: the words sent, end mark included. Bytes: the bytes sent.
    std::vector<uint32_t> values;
    // What `data` points at: the words above, or the bytes packed little-endian into words
    // with zeros after the last one.
    std::vector<uint32_t> buffer;
    uint32_t dataSize = 0;  // bytes: 4 per word, or the number of bytes
    // Pairs whose VALUE was given as a quantity ("-50mV", "1.25V"): the pair's position and
    // the text. Its value word stays 0 until the item's entries tell which index it is.
    std::vector<std::pair<size_t, std::string>> quantities;
};

// Parses the text of --pairs, --words or --bytes. Numbers are decimal (-2147483648 …
// 4294967295) or 0x-hex; bytes 0 … 255; a pair's VALUE may also be a quantity with a unit. The end
// mark cannot be given as a key or a word, since the item would stop reading there. An empty text
// is an empty list (the end mark alone) for pairs and words and an error for bytes. The error text
// names what is wrong.
std::variant<Block, std::string> ParseBlock(BlockForm form, const std::string& text);

// "0=1049,2=0" / "1,2" / "1,0": the values as given, for messages and text output.
std::string BlockText(const Block& block);

}  // namespace knobs

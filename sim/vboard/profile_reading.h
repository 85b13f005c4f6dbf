// Reading a board file: its text into JSON in time linear in its size, and the numbers and
// numbered keys of the profile, read strictly everywhere ("12abc", "-1" and a value beyond its
// field are refused, naming the key).
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace vboard {

// Text that is not JSON (malformed, a number that overflows such as 1e400).
class ProfileTextError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses a board file's text. Refuses (ProfileError) nesting deeper than `maxDepth` and a key
// given twice in one object; malformed text throws ProfileTextError. Object members keep the
// file's order.
nlohmann::ordered_json ParseProfileText(const std::string& text, int maxDepth);

// A JSON number or a decimal or "0x" hex string, at most `max`; throws ProfileError naming
// `path`.
uint64_t ReadProfileNumber(const nlohmann::ordered_json& value, const std::string& path,
                           uint64_t max);

// Calls `each` for every member of an object whose keys are numbers (MSRs, registers, pads,
// flash offsets), with the key read as a number at most `maxKey`. Two spellings of one number
// ("0x1A0", "0x01a0") are refused, naming both.
void ForEachNumberedKey(const nlohmann::ordered_json& object, const std::string& path,
                        uint64_t maxKey,
                        const std::function<void(uint64_t key, const nlohmann::ordered_json& value,
                                                 const std::string& at)>& each);

// Appends a member that `object` does not hold yet (keys from a map, so each once), without the
// ordered object's search of every earlier key.
void AppendMember(nlohmann::ordered_json& object, std::string key, nlohmann::ordered_json value);

}  // namespace vboard

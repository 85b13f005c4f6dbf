#include "sim/vboard/profile_reading.h"

#include <cstdio>
#include <map>
#include <unordered_set>
#include <vector>

#include "sim/vboard/board.h"

namespace vboard {

using Json = nlohmann::ordered_json;

namespace {

std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Builds the document member by member. The ordered object type looks a key up before every
// insertion, which makes an object of n keys cost n² (40,000 MSRs took seconds); keys here are
// checked once in a hash set and appended to the member list directly.
class ProfileBuilder {
public:
    explicit ProfileBuilder(int maxDepth) : maxDepth_(maxDepth) {}

    bool null() { return Value(nullptr); }
    bool boolean(bool value) { return Value(value); }
    bool number_integer(Json::number_integer_t value) { return Value(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return Value(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return Value(value); }
    bool string(Json::string_t& value) { return Value(std::move(value)); }
    bool binary(Json::binary_t& value) { return Value(Json::binary(std::move(value))); }
    bool start_object(std::size_t) { return Open(Json::object()); }
    bool start_array(std::size_t) { return Open(Json::array()); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }
    bool key(Json::string_t& key) {
        CheckDepth();
        if (!open_.back().keys.insert(key).second) {
            throw ProfileError("key \"" + key + "\" is given twice in one object");
        }
        Members(*open_.back().value).emplace_back(std::move(key), nullptr);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) {
        throw ProfileTextError(error.what());
    }

    Json Take() { return std::move(root_); }

private:
    struct Open_ {
        Json* value;
        std::unordered_set<std::string> keys;
    };
    using MemberList = Json::object_t::Container;

    static MemberList& Members(Json& object) {
        return static_cast<MemberList&>(object.get_ref<Json::object_t&>());
    }

    // Nesting is counted as the parser's callback counts it: the containers around an event.
    void CheckDepth() const {
        if (int(open_.size()) > maxDepth_) {
            throw ProfileError("nested deeper than " + std::to_string(maxDepth_) + " levels");
        }
    }
    // Where the next value goes: the root, the member whose key was just read, or a new
    // element. Containers above the innermost one are not written while it is open, so the
    // pointers on the stack stay valid.
    Json& Slot() {
        if (open_.empty()) {
            return root_;
        }
        Json& parent = *open_.back().value;
        if (parent.is_object()) {
            return Members(parent).back().second;
        }
        parent.get_ref<Json::array_t&>().emplace_back();
        return parent.get_ref<Json::array_t&>().back();
    }
    bool Value(Json value) {
        CheckDepth();
        Slot() = std::move(value);
        return true;
    }
    bool Open(Json container) {
        CheckDepth();
        Json& slot = Slot();
        slot = std::move(container);
        open_.push_back({&slot, {}});
        return true;
    }
    bool Close() {
        open_.pop_back();
        return true;
    }

    const int maxDepth_;
    Json root_;
    std::vector<Open_> open_;
};

}  // namespace

Json ParseProfileText(const std::string& text, int maxDepth) {
    ProfileBuilder builder(maxDepth);
    Json::sax_parse(text, &builder);
    return builder.Take();
}

uint64_t ReadProfileNumber(const Json& value, const std::string& path, uint64_t max) {
    uint64_t n = 0;
    if (value.is_number_unsigned()) {
        n = value.get<uint64_t>();
    } else if (value.is_number_integer() && value.get<int64_t>() >= 0) {
        n = uint64_t(value.get<int64_t>());
    } else if (value.is_string()) {
        const std::string text = value.get<std::string>();
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        const std::string digits = hex ? text.substr(2) : text;
        const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
        // Decimal: 20 digits still fit 64 bits below 18446744073709551616.
        if (digits.empty() || digits.size() > (hex ? 16u : 20u) ||
            digits.find_first_not_of(allowed) != std::string::npos) {
            throw ProfileError(path + ": \"" + text + "\" is not a number");
        }
        try {
            n = std::stoull(digits, nullptr, hex ? 16 : 10);
        } catch (const std::out_of_range&) {
            throw ProfileError(path + ": \"" + text + "\" is larger than 64 bits");
        }
    } else {
        throw ProfileError(path + ": expected a non-negative number or a \"0x\" hex string");
    }
    if (n > max) {
        throw ProfileError(path + ": value " + Hex(n) + " is larger than " + Hex(max));
    }
    return n;
}

void ForEachNumberedKey(
    const Json& object, const std::string& path, uint64_t maxKey,
    const std::function<void(uint64_t key, const Json& value, const std::string& at)>& each) {
    if (!object.is_object()) {
        throw ProfileError(path + ": expected an object");
    }
    std::map<uint64_t, std::string> spellings;
    for (const auto& member : object.items()) {
        const std::string at = path + "." + member.key();
        const uint64_t key = ReadProfileNumber(Json(member.key()), at, maxKey);
        const auto [earlier, added] = spellings.emplace(key, member.key());
        if (!added) {
            throw ProfileError(at + ": " + Hex(key) + " is given twice (also as \"" +
                               earlier->second + "\")");
        }
        each(key, member.value(), at);
    }
}

void AppendMember(Json& object, std::string key, Json value) {
    if (!object.is_object()) {
        object = Json::object();
    }
    static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>())
        .emplace_back(std::move(key), std::move(value));
}

}  // namespace vboard

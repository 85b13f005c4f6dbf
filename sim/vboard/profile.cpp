// Profile schema: parsing with strict key checks, writing, the default board and its variants.
#include "sim/vboard/profile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "sim/vboard/package_power.h"
#include "sim/vboard/pm1_event_block.h"
#include "sim/vboard/processor_msrs.h"
#include "sim/vboard/profile_reading.h"
#include "sim/vboard/variable_fields.h"
#include "sim/vboard/variable_guids.h"
#include "sim/vboard/vr_controller.h"

namespace vboard {

using Json = nlohmann::ordered_json;

namespace {

// --- writing helpers ---

std::string Hex(uint64_t value, int digits) {
    // The buffer holds "0x", up to 16 digits and the terminator, 19 characters for a 64-bit value.
    // digits is a minimum width and never cuts a value: Hex(0xB6, 4) gives "0x00B6" and
    // Hex(0x12345, 4) gives "0x12345". The result also serves as an object key, so code that edits
    // a default entry must use the same width as the code that built it; "0x194" and "0x00000194"
    // would be two different members.
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// Gives the words that ReadFaults accepts for "firmwareTable", so a saved profile reads back to
// the same mode. Absent leaves the switch and shares the final return, which also covers a value
// outside the enumeration. A new mode needs a case here and a branch in ReadFaults.
const char* FirmwareTableName(FirmwareTableMode mode) {
    switch (mode) {
        case FirmwareTableMode::Present:
            return "present";
        case FirmwareTableMode::Empty:
            return "empty";
        case FirmwareTableMode::Absent:
            break;
    }
    return "absent";
}

// Writes two lower-case digits per byte, high nibble first and without a prefix: {0x0A, 0xFF}
// becomes "0aff". This is the form that the "hex" member takes in ReadVariable; an empty vector
// gives an empty string, which that reader turns back into an empty variable.
std::string ToHexBytes(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

// --- reading helpers ---

[[noreturn]] void Fail(const std::string& path, const std::string& message) {
    // The readers report schema errors through here, with the JSON path in front, such as
    // "cooling.loadPeriodMs: must be at least 1". The function does not return, so callers may use
    // a pointer or value right after the check that calls it.
    throw ProfileError(path + ": " + message);
}

// Numbers arrive either as JSON numbers or as the hex strings that Hex writes; the default profile
// uses both forms. max is the largest accepted value, and callers rely on it before they narrow
// the result to a smaller type.
uint64_t ReadNumber(const Json& value, const std::string& path, uint64_t max) {
    return ReadProfileNumber(value, path, max);
}

// Accepts a JSON boolean and nothing else, so 0 and 1 are errors here. Flags that a profile spells
// as 0 or 1, such as a pad's "input", are therefore read as numbers by their callers.
bool ReadBool(const Json& value, const std::string& path) {
    if (!value.is_boolean()) {
        Fail(path, "expected true or false");
    }
    return value.get<bool>();
}

std::string ReadString(const Json& value, const std::string& path) {
    if (!value.is_string()) {
        Fail(path, "expected a string");
    }
    return value.get<std::string>();
}

// Hands out an object's members by name and rejects the ones nobody asked for.
class ObjectReader {
public:
    // Keeps a reference to the JSON object and copies the path, so the object must outlive the
    // reader. Building a reader doubles as the type check: a section that is an array, a string or
    // null fails here, which is why callers that give null a meaning test for it before they build
    // one.
    ObjectReader(const Json& json, std::string path) : json_(json), path_(std::move(path)) {
        if (!json_.is_object()) {
            Fail(path_, "expected an object");
        }
    }
    // Records the key as known even when the object lacks it, and returns null for an absent
    // member. The pointer refers into the JSON given to the constructor. Asking for the same key
    // twice does no harm, because the known keys are a set.
    const Json* Get(const char* key) {
        used_.insert(key);
        auto it = json_.find(key);
        return it != json_.end() ? &*it : nullptr;
    }
    std::string Path(const char* key) const { return path_ + "." + key; }
    // Compares the object's keys with the ones asked for so far, so it belongs after the last Get
    // or ReadField on this reader; a key asked for later would be reported as unknown. A misspelt
    // key such as "maxRPM" then ends the parse instead of silently leaving the default in force.
    void Finish() const {
        for (const auto& item : json_.items()) {
            if (used_.count(item.key()) == 0) {
                Fail(path_, "unknown key \"" + item.key() + "\"");
            }
        }
    }

private:
    const Json& json_;
    std::string path_;
    std::set<std::string> used_;
};

// An absent key leaves out as it was, and the layering of a profile over the default board rests
// on that. The cast to T does not check the range, so max has to fit the field's type: a uint8_t
// field read with a max of 0xFFFF would lose its upper byte without an error.
template <typename T>
void ReadField(ObjectReader& object, const char* key, T& out, uint64_t max) {
    if (const Json* v = object.Get(key)) {
        out = T(ReadNumber(*v, object.Path(key), max));
    }
}

// The overloads without max serve flags and strings, while the template needs its fourth argument.
// Calling ReadField with three arguments on an integer field therefore does not compile, so a
// number cannot be read without a limit.
void ReadField(ObjectReader& object, const char* key, bool& out) {
    if (const Json* v = object.Get(key)) {
        out = ReadBool(*v, object.Path(key));
    }
}

void ReadField(ObjectReader& object, const char* key, std::string& out) {
    if (const Json* v = object.Get(key)) {
        out = ReadString(*v, object.Path(key));
    }
}

// Returns its argument so that it can stand inside a range-for. The reference is valid as long as
// the JSON passed in, which the callers keep alive through their own parameter.
const Json& RequireArray(const Json& json, const std::string& path) {
    if (!json.is_array()) {
        Fail(path, "expected an array");
    }
    return json;
}

// Filler for setup-style variables: option bytes 1 or 2, never 0, so a reader that forgets
// to mask a one-byte field sees its neighbours.
uint32_t PlausibleSeed(const std::string& name) {
    // An FNV-1a hash of the variable's name. It depends on nothing but the characters, so the same
    // name gets the same filler in each run and on each host, and two variables with different
    // names will normally get different patterns.
    uint32_t hash = 2166136261u;
    for (char c : name) {
        hash = (hash ^ uint8_t(c)) * 16777619u;
    }
    return hash;
}

// Mixes the seed with the offset and keeps the lowest bit of the result, so a byte is 1 when that
// bit is clear and 2 when it is set. The value depends on name and offset alone: enlarging a
// variable leaves the filler of its existing bytes unchanged.
uint8_t PlausibleByte(uint32_t seed, uint32_t offset) {
    uint32_t x = seed ^ (offset * 0x9E3779B1u);
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    return uint8_t(1 + (x & 1));
}

// Bounds "size", the byte count behind "hex" and the offsets in "bytes", so a profile cannot
// request more than 64 KiB for one variable.
constexpr uint32_t kMaxVariableSize = 0x10000;
// Where the variants put a stale RSDP: below the default one, so a reader meets it first.
constexpr uint32_t kRsdpDecoyLow = 0x000F0010;
// 1,000,000 us divided by 64 ticks is 15,625 us, the granularity that the "windows-sleep" variant
// sets.
constexpr uint32_t kWindowsTimerTickUs = 15625;  // 64 Hz

// Named fields go over the bytes given by "hex", "size" or "bytes".
void ReadVariableFields(const Json& json, const std::string& path, Variable& variable) {
    // The known fields are looked up by variable name alone, without the GUID. A variable that has
    // no known fields rejects the whole "fields" member, even an empty one.
    const auto known = KnownVariableFields(variable.name);
    if (known.empty()) {
        Fail(path, "the board knows no fields of \"" + variable.name + "\"");
    }
    ObjectReader reader(json, path);
    for (const auto& item : json.items()) {
        const VariableField* field = nullptr;
        for (const VariableField& f : known) {
            if (item.key() == f.name) {
                field = &f;
            }
        }
        // An unknown field is reported here with the list of known names. That check comes before
        // the Finish call below, whose plain "unknown key" message would tell the user less.
        const std::string at = path + "." + item.key();
        if (field == nullptr) {
            std::string names;
            for (const VariableField& f : known) {
                names += names.empty() ? "" : ", ";
                names += f.name;
            }
            Fail(at, "unknown field; the board knows " + names);
        }
        reader.Get(item.key().c_str());
        // Checked against the size that "hex" or "size" gave the variable: a two-byte field at
        // offset 15 of a 16-byte variable is refused, since 15 + 2 exceeds 16. Without this the
        // byte loop below would write outside the vector.
        if (field->offset + field->width > variable.bytes.size()) {
            Fail(at, "field lies past the variable's end");
        }
        // The largest value that fits the field, for example 0xFFFF for a width of 2. Eight bytes
        // are handled apart because shifting a 64-bit value by 64 is undefined.
        const uint64_t max =
            field->width >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * field->width)) - 1;
        uint64_t value = ReadNumber(item.value(), at, max);
        // Stores the least significant byte first: 0x1234 in a two-byte field gives 0x34 and then
        // 0x12. Bytes outside the field keep what the filler, the hex text or "bytes" put there.
        for (uint32_t i = 0; i < field->width; ++i, value >>= 8) {
            variable.bytes[field->offset + i] = uint8_t(value);
        }
    }
    reader.Finish();
}

// Builds one variable in layers: "hex" or "size" with "fill" sets the length and the contents,
// "bytes" then overwrites single offsets, and "fields" goes last and so wins over both. The later
// layers cannot lengthen the variable; an offset past its end is an error.
Variable ReadVariable(const Json& json, const std::string& path) {
    ObjectReader object(json, path);
    Variable variable;
    const Json* name = object.Get("name");
    const Json* guid = object.Get("guid");
    if (name == nullptr || guid == nullptr) {
        Fail(path, "a variable needs \"name\" and \"guid\"");
    }
    variable.name = ReadString(*name, object.Path("name"));
    if (variable.name.empty() || variable.name.size() > 119) {
        Fail(object.Path("name"), "must have 1 to 119 characters");
    }
    // ParseGuid reports malformed text as std::invalid_argument. It is turned into a ProfileError
    // with the member's path here, because callers such as LoadProfileFile catch ProfileError to
    // add the file name.
    try {
        variable.guid = ParseGuid(ReadString(*guid, object.Path("guid")));
    } catch (const std::invalid_argument& e) {
        Fail(object.Path("guid"), e.what());
    }
    const Json* hex = object.Get("hex");
    const Json* size = object.Get("size");
    const Json* fill = object.Get("fill");
    const Json* bytes = object.Get("bytes");
    // The two tests are equal when both members are present and when both are missing, so this one
    // comparison refuses either case. After it, hex being null implies that size is not.
    if ((hex != nullptr) == (size != nullptr)) {
        Fail(path, "give either \"hex\" or \"size\"");
    }
    if (hex != nullptr) {
        const std::string text = ReadString(*hex, object.Path("hex"));
        // Setting bit 0x20 folds upper case onto lower case, so 'F' (0x46) is tested as 'f'
        // (0x66). There is no allowance for a "0x" prefix or for spaces, because the text is a
        // byte string and not a number.
        auto isHex = [](char c) {
            return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
        };
        if (text.size() % 2 != 0 || text.size() / 2 > kMaxVariableSize ||
            !std::all_of(text.begin(), text.end(), isHex)) {
            Fail(object.Path("hex"), "expected an even number of hex digits");
        }
        // Correct only for characters that passed isHex. '7' gives 7, and 'B' gives 'b' - 'a' + 10
        // = 11; the pair "4F" therefore becomes 4 << 4 | 15 = 0x4F.
        auto nibble = [](char c) { return uint8_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); };
        variable.bytes.reserve(text.size() / 2);
        for (size_t i = 0; i < text.size(); i += 2) {
            variable.bytes.push_back(uint8_t(nibble(text[i]) << 4 | nibble(text[i + 1])));
        }
        if (fill != nullptr) {
            Fail(object.Path("fill"), "only goes with \"size\"");
        }
    } else {
        const uint32_t n = uint32_t(ReadNumber(*size, object.Path("size"), kMaxVariableSize));
        variable.bytes.assign(n, 0);
        // A string here can only be "plausible". The filler's byte value has to be a JSON number,
        // although numbers elsewhere in a profile may also be written as hex strings. With no
        // "fill" the bytes stay 0 from the assignment above.
        if (fill != nullptr && fill->is_string()) {
            if (fill->get<std::string>() != "plausible") {
                Fail(object.Path("fill"), "expected a byte value or \"plausible\"");
            }
            const uint32_t seed = PlausibleSeed(variable.name);
            for (uint32_t i = 0; i < n; ++i) {
                variable.bytes[i] = PlausibleByte(seed, i);
            }
        } else if (fill != nullptr) {
            variable.bytes.assign(n, uint8_t(ReadNumber(*fill, object.Path("fill"), 0xFF)));
        }
    }
    if (bytes != nullptr) {
        ForEachNumberedKey(*bytes, object.Path("bytes"), kMaxVariableSize,
                           [&](uint64_t offset, const Json& value, const std::string& at) {
                               // The limit passed to ForEachNumberedKey is the general maximum, so
                               // the offset still has to be compared with this variable's own
                               // length. In an empty variable each offset is refused.
                               if (offset >= variable.bytes.size()) {
                                   Fail(at, "offset lies past the variable's end");
                               }
                               variable.bytes[size_t(offset)] =
                                   uint8_t(ReadNumber(value, at, 0xFF));
                           });
    }
    if (const Json* fields = object.Get("fields")) {
        ReadVariableFields(*fields, object.Path("fields"), variable);
    }
    object.Finish();
    return variable;
}

// Updates the settings in place: members that the JSON does not name keep the values the caller
// passed in. The global lock word is a separate parameter because the profile stores it outside
// AcpiSettings although the file lists it under "acpi".
void ReadAcpi(const Json& json, AcpiSettings& acpi, uint32_t& lockWord) {
    ObjectReader object(json, "acpi");
    ReadField(object, "rsdp", acpi.rsdpPresent);
    ReadField(object, "rsdpAddress", acpi.rsdpAddress, 0xFFFFFFFF);
    ReadField(object, "rsdpRevision", acpi.rsdpRevision, 0xFF);
    // Tests the resulting value and not the JSON member, so it also runs when the key is absent
    // and the inherited revision stands.
    if (acpi.rsdpRevision != 0 && acpi.rsdpRevision != 2) {
        Fail(object.Path("rsdpRevision"), "expected 0 or 2");
    }
    if (const Json* v = object.Get("rsdpDecoys")) {
        // A given list replaces the inherited decoys completely, and an empty list removes them.
        // The entries have no keys of their own by which they could be merged.
        acpi.rsdpDecoys.clear();
        size_t i = 0;
        for (const Json& entry : RequireArray(*v, object.Path("rsdpDecoys"))) {
            const std::string at = object.Path("rsdpDecoys") + "[" + std::to_string(i++) + "]";
            ObjectReader d(entry, at);
            const Json* address = d.Get("address");
            const Json* fault = d.Get("fault");
            if (address == nullptr || fault == nullptr) {
                Fail(at, "a decoy needs \"address\" and \"fault\"");
            }
            RsdpDecoy decoy{uint32_t(ReadNumber(*address, d.Path("address"), 0xFFFFFFFF)),
                            RsdpFault::Checksum};
            const std::string kind = ReadString(*fault, d.Path("fault"));
            if (kind == "extendedChecksum") {
                decoy.fault = RsdpFault::ExtendedChecksum;
            } else if (kind != "checksum") {
                Fail(d.Path("fault"), "expected \"checksum\" or \"extendedChecksum\"");
            }
            d.Finish();
            acpi.rsdpDecoys.push_back(decoy);
        }
    }
    // The upper limit leaves room for the whole table region below 4 GiB, so an address inside the
    // region still fits 32 bits.
    ReadField(object, "tablesAddress", acpi.tablesAddress, 0xFFFFFFFF - kTablesRegionSize);
    if (const Json* v = object.Get("rsdtClaimedEntries")) {
        // Null and a missing key differ here. Null drops an inherited claim, while a missing key
        // keeps it. The default board writes null explicitly, and the "rsdt-overlong" variant puts
        // 300 in its place.
        if (v->is_null()) {
            acpi.rsdtClaimedEntries.reset();
        } else {
            acpi.rsdtClaimedEntries =
                uint32_t(ReadNumber(*v, object.Path("rsdtClaimedEntries"), 0xFFFFFFFF));
        }
    }
    ReadField(object, "fadtSignature", acpi.fadtSignature);
    if (acpi.fadtSignature.size() != 4) {
        Fail(object.Path("fadtSignature"), "expected four characters");
    }
    ReadField(object, "ramb", acpi.rambPresent);
    // With 0xFFFF0000 as the highest address, at least 64 KiB remain between the buffer's start
    // and 4 GiB.
    ReadField(object, "rambAddress", acpi.rambAddress, 0xFFFF0000);
    ReadField(object, "smiCommandPort", acpi.smiCommandPort, 0xFFFF);
    ReadField(object, "pm1aEventBlock", acpi.pm1aEventBlock, 0xFFFF - 0x33);
    ReadField(object, "globalLockWord", lockWord, 0xFFFFFFFF);
    object.Finish();
}

void ReadFaults(const Json& json, Faults& faults) {
    ObjectReader object(json, "faults");
    if (const Json* v = object.Get("firmwareTable")) {
        const std::string mode = ReadString(*v, object.Path("firmwareTable"));
        if (mode == "present") {
            faults.firmwareTable = FirmwareTableMode::Present;
        } else if (mode == "empty") {
            faults.firmwareTable = FirmwareTableMode::Empty;
        } else if (mode == "absent") {
            faults.firmwareTable = FirmwareTableMode::Absent;
        } else {
            Fail(object.Path("firmwareTable"), "expected \"present\", \"absent\" or \"empty\"");
        }
    }
    ReadField(object, "smiUnhandled", faults.smiUnhandled);
    if (const Json* v = object.Get("refusedMaps")) {
        // As with the decoys, a given list replaces the inherited one. The order of the entries in
        // the file is the order in which they are stored.
        faults.refusedMaps.clear();
        size_t i = 0;
        for (const Json& range : RequireArray(*v, object.Path("refusedMaps"))) {
            const std::string rangePath =
                object.Path("refusedMaps") + "[" + std::to_string(i++) + "]";
            ObjectReader r(range, rangePath);
            const Json* begin = r.Get("begin");
            const Json* end = r.Get("end");
            if (begin == nullptr || end == nullptr) {
                Fail(rangePath, "a range needs \"begin\" and \"end\"");
            }
            RefusedMap map{ReadNumber(*begin, r.Path("begin"), UINT64_MAX),
                           ReadNumber(*end, r.Path("end"), UINT64_MAX)};
            // A range has to contain something: begin 0x1000 with end 0x1000 is refused, and so is
            // a reversed pair. The error names "end" because begin is taken as given.
            if (map.end <= map.begin) {
                Fail(r.Path("end"), "must lie above begin");
            }
            ReadField(r, "afterMaps", map.afterMaps, 0xFFFFFFFF);
            // Left unset when the key is absent, which FullProfileJson keeps apart from a number
            // by omitting the member again when it saves.
            if (const Json* n = r.Get("refusals")) {
                map.refusals = uint32_t(ReadNumber(*n, r.Path("refusals"), 0xFFFFFFFF));
            }
            r.Finish();
            faults.refusedMaps.push_back(map);
        }
    }
    if (const Json* v = object.Get("msrWriteFaults")) {
        faults.msrWriteFaults.clear();
        size_t i = 0;
        for (const Json& msr : RequireArray(*v, object.Path("msrWriteFaults"))) {
            faults.msrWriteFaults.push_back(uint32_t(ReadNumber(
                msr, object.Path("msrWriteFaults") + "[" + std::to_string(i++) + "]", 0xFFFFFFFF)));
        }
    }
    object.Finish();
}

// Returns a fresh list and merges nothing, so a profile that has a "pci" member describes all the
// board's functions. Changing one register therefore means repeating the other functions, as the
// variants do by editing a copy of the default JSON.
std::vector<PciFunctionState> ReadPci(const Json& json) {
    std::vector<PciFunctionState> functions;
    size_t i = 0;
    for (const Json& entry : RequireArray(json, "pci")) {
        const std::string path = "pci[" + std::to_string(i++) + "]";
        ObjectReader object(entry, path);
        PciFunctionState state;
        const Json* function = object.Get("function");
        if (function == nullptr) {
            Fail(path, "needs \"function\" (\"bus:device.function\")");
        }
        try {
            state.function = ParsePciFunction(ReadString(*function, object.Path("function")));
        } catch (const std::invalid_argument& e) {
            Fail(object.Path("function"), e.what());
        }
        // Compares the parsed function and not its text, so two spellings that parse to the same
        // function count as a duplicate. Scanning the functions read so far is enough, since a
        // repeated entry meets its first occurrence.
        for (const auto& f : functions) {
            if (f.function == state.function) {
                Fail(object.Path("function"), "function listed twice");
            }
        }
        if (const Json* registers = object.Get("registers")) {
            // The highest offset is the last whole dword of the function's register space.
            // Together with the alignment test below it ensures that a stored register does not
            // reach past the end.
            ForEachNumberedKey(*registers, object.Path("registers"), kPciFunctionSpace - 4,
                               [&](uint64_t offset, const Json& value, const std::string& at) {
                                   if (offset % 4 != 0) {
                                       Fail(at, "register offsets are dword-aligned");
                                   }
                                   state.registers[uint16_t(offset)] =
                                       uint32_t(ReadNumber(value, at, 0xFFFFFFFF));
                               });
        }
        object.Finish();
        functions.push_back(std::move(state));
    }
    return functions;
}

std::vector<CpuidEntry> ReadCpuid(const Json& json) {
    std::vector<CpuidEntry> entries;
    size_t i = 0;
    for (const Json& entry : RequireArray(json, "cpuid")) {
        const std::string path = "cpuid[" + std::to_string(i++) + "]";
        ObjectReader object(entry, path);
        CpuidEntry e;
        const Json* leaf = object.Get("leaf");
        if (leaf == nullptr) {
            Fail(path, "needs \"leaf\"");
        }
        e.leaf = uint32_t(ReadNumber(*leaf, object.Path("leaf"), 0xFFFFFFFF));
        if (const Json* subleaf = object.Get("subleaf")) {
            e.subleaf = uint32_t(ReadNumber(*subleaf, object.Path("subleaf"), 0xFFFFFFFF));
        }
        // Has to be read before the register loop, which depends on e.fromHost to decide whether
        // register values are allowed.
        ReadField(object, "host", e.fromHost);
        const char* names[4] = {"eax", "ebx", "ecx", "edx"};
        for (int r = 0; r < 4; ++r) {
            // Refuses register values instead of ignoring them, so a file cannot suggest a result
            // that the host leaf would not give. When no such member exists, the ReadField below
            // finds nothing and the registers keep their initial values.
            if (e.fromHost && object.Get(names[r]) != nullptr) {
                Fail(path, "a \"host\" leaf takes no register values");
            }
            ReadField(object, names[r], e.regs[r], 0xFFFFFFFF);
        }
        object.Finish();
        entries.push_back(e);
    }
    return entries;
}

// --- CPU tuning devices ---

OcFailure ReadOcFailure(const Json& json, const std::string& path) {
    ObjectReader object(json, path);
    // Starts from OcFailure's own defaults, and so a failure without "half" keeps the half that
    // the type sets. The command and the completion have no default and must be given.
    OcFailure f;
    const Json* command = object.Get("command");
    const Json* completion = object.Get("completion");
    if (command == nullptr || completion == nullptr) {
        Fail(path, "a failure needs \"command\" and \"completion\"");
    }
    f.command = uint8_t(ReadNumber(*command, object.Path("command"), 0xFF));
    // Being a string is not enough to mean a timeout, since a completion code may itself be a hex
    // string such as "0x05". Text other than "timeout" goes on to ReadNumber, which either reads
    // it or reports it.
    if (completion->is_string() && completion->get<std::string>() == "timeout") {
        f.timeout = true;
    } else {
        f.completion = uint8_t(ReadNumber(*completion, object.Path("completion"), 0xFF));
        if (f.completion == kOcSuccess) {
            Fail(object.Path("completion"), "a failure answers a non-zero code or \"timeout\"");
        }
    }
    if (const Json* half = object.Get("half")) {
        const std::string name = ReadString(*half, object.Path("half"));
        if (name == "read") {
            f.half = OcRequestHalf::Read;
        } else if (name == "write") {
            f.half = OcRequestHalf::Write;
        } else if (name == "both") {
            f.half = OcRequestHalf::Both;
        } else {
            Fail(object.Path("half"), "expected \"read\", \"write\" or \"both\"");
        }
    }
    object.Finish();
    return f;
}

// Merges into the mailbox passed in. The scalar members and the domains keep what is not named,
// while "failures" is replaced as a list. A variant can therefore alter one domain and leave the
// rest alone.
void ReadOcMailbox(const Json& json, OcMailboxSettings& mailbox) {
    ObjectReader object(json, "ocMailbox");
    ReadField(object, "completionUs", mailbox.completionUs, UINT32_MAX);
    ReadField(object, "stuckBusy", mailbox.stuckBusy);
    ReadField(object, "maxVoltageUnits", mailbox.maxVoltageUnits, kOcVfTargetMask);
    ReadField(object, "fivr", mailbox.fivr, kOcFivrImplemented);
    ReadField(object, "avxOffset", mailbox.avxOffset, kOcAvxImplemented);
    if (const Json* v = object.Get("domains")) {
        // Merged domain by domain; null removes one.
        ForEachNumberedKey(*v, "ocMailbox.domains", 0xFF,
                           [&](uint64_t key, const Json& value, const std::string& at) {
                               const auto domain = uint8_t(key);
                               // Tested before the ObjectReader is built, because that constructor
                               // refuses whatever is not an object. Removing a domain that does
                               // not exist has no effect.
                               if (value.is_null()) {
                                   mailbox.domains.erase(domain);
                                   return;
                               }
                               ObjectReader record(value, at);
                               // Works on a copy of the existing record, or on a blank one for a
                               // new domain, so that giving only "vf" keeps the domain's "caps".
                               // The copy is stored once both fields have been read and the keys
                               // checked.
                               OcDomain d = mailbox.domains.count(domain) != 0
                                                ? mailbox.domains.at(domain)
                                                : OcDomain{};
                               ReadField(record, "caps", d.caps, 0x7FF);
                               ReadField(record, "vf", d.vf, 0xFFFFFFFF);
                               record.Finish();
                               mailbox.domains[domain] = d;
                           });
    }
    if (const Json* v = object.Get("failures")) {
        mailbox.failures.clear();
        size_t i = 0;
        for (const Json& entry : RequireArray(*v, object.Path("failures"))) {
            mailbox.failures.push_back(
                ReadOcFailure(entry, object.Path("failures") + "[" + std::to_string(i++) + "]"));
        }
    }
    object.Finish();
}

// The transaction time merges, but "devices" replaces the whole list: a device that the file does
// not mention is gone. To keep a device on the board while making it silent, a profile lists it
// with "present" false.
void ReadSmbus(const Json& json, SmbusSettings& smbus) {
    ObjectReader object(json, "smbus");
    ReadField(object, "transactionUs", smbus.transactionUs, UINT32_MAX);
    if (const Json* v = object.Get("devices")) {
        smbus.devices.clear();
        size_t i = 0;
        for (const Json& entry : RequireArray(*v, "smbus.devices")) {
            const std::string path = "smbus.devices[" + std::to_string(i++) + "]";
            ObjectReader device(entry, path);
            SmbusDeviceState state;
            const Json* address = device.Get("address");
            if (address == nullptr) {
                Fail(path, "needs \"address\" (7-bit)");
            }
            state.address = uint8_t(ReadNumber(*address, device.Path("address"), 0x7F));
            // The register table of the device model at this address. It decides whether the
            // address is valid and, further down, which register numbers may appear in "registers"
            // and "unanswered"; an address without a model has an empty table.
            const auto table = RegistersOf(state.address);
            if (table.empty()) {
                Fail(device.Path("address"), "no device model at this address (0x10, 0x20)");
            }
            for (const auto& other : smbus.devices) {
                if (other.address == state.address) {
                    Fail(device.Path("address"), "device listed twice");
                }
            }
            ReadField(device, "present", state.present);
            // Absent means that no number of writes is set, which is different from 0. The
            // optional keeps the two apart, and WriteTuning writes the member only when it has a
            // value.
            if (const Json* writes = device.Get("acceptedWrites")) {
                state.acceptedWrites =
                    uint32_t(ReadNumber(*writes, device.Path("acceptedWrites"), UINT32_MAX));
            }
            if (const Json* registers = device.Get("registers")) {
                ForEachNumberedKey(*registers, device.Path("registers"), 0xFF,
                                   [&](uint64_t key, const Json& value, const std::string& at) {
                                       const auto reg = uint8_t(key);
                                       bool known = false;
                                       for (const SmbusRegisterSpec& spec : table) {
                                           known = known || spec.reg == reg;
                                       }
                                       if (!known) {
                                           Fail(at, "the device has no such register");
                                       }
                                       state.registers[reg] = uint8_t(ReadNumber(value, at, 0xFF));
                                   });
            }
            if (const Json* unanswered = device.Get("unanswered")) {
                size_t n = 0;
                for (const Json& r : RequireArray(*unanswered, device.Path("unanswered"))) {
                    const std::string at =
                        device.Path("unanswered") + "[" + std::to_string(n++) + "]";
                    const auto reg = uint8_t(ReadNumber(r, at, 0xFF));
                    bool known = false;
                    for (const SmbusRegisterSpec& spec : table) {
                        known = known || spec.reg == reg;
                    }
                    if (!known) {
                        Fail(at, "the device has no such register");
                    }
                    state.unanswered.insert(reg);
                }
            }
            device.Finish();
            smbus.devices.push_back(std::move(state));
        }
    }
    object.Finish();
}

// Merges the pads given into `pads` pad by pad; null removes a pad's entry.
void ReadPads(const Json& json, std::map<uint32_t, PadState>& pads) {
    ForEachNumberedKey(
        json, "pads", 0xFFFFFFFF, [&](uint64_t key, const Json& value, const std::string& at) {
            const auto pad = uint32_t(key);
            // Tested for null too, so removing a pad that is not in the pad table is an error and
            // not a silent no-op.
            if (!PadAddress(pad)) {
                Fail(at, "not a pad of the pad table");
            }
            // The map key is rebuilt from the group and pad fields, which makes it the same value
            // that PadId gives the default pads. Other bits of the number in the file do not reach
            // the key, so an override lands on the existing entry.
            const uint32_t id = PadId((pad >> kPadGroupShift) & kPadFieldMask, pad & kPadFieldMask);
            if (value.is_null()) {
                pads.erase(id);
                return;
            }
            ObjectReader entry(value, at);
            PadState state = pads.count(id) != 0 ? pads.at(id) : PadState{};
            ReadField(entry, "config", state.config, 0xFFFFFFFF);
            // The file spells the pin level as 0 or 1, which the bool overload of ReadField would
            // refuse. The level goes through a number limited to 1 and starts from the current
            // state, so an absent "input" leaves the pin unchanged.
            uint32_t input = state.input ? 1 : 0;
            ReadField(entry, "input", input, 1);
            state.input = input != 0;
            entry.Finish();
            // Done on the merged value, so the bit is dropped whether it came from the file or
            // from the entry being changed. "input" remains the one place where the level is
            // stored.
            state.config &= ~kPadRxState;  // derived from the pin
            pads[id] = state;
        });
}

void ReadIgd(const Json& json, IgdRatioBytes& igd) {
    ObjectReader object(json, "igd");
    ReadField(object, "ratio", igd.ratio, 0xFF);
    ReadField(object, "defaultRatio", igd.defaultRatio, 0xFF);
    object.Finish();
}

// --- package power ---

// Units: 1/8 W, 1/2^14 J, 1/1024 s. A 125 W part whose limits may go down to 15 W (0x78 counts)
// and have no maximum; the firmware left PL1 125 W and PL2 253 W, both enabled and clamped.
constexpr uint64_t kDefaultPowerUnit = 0x000A0E03;
// 125 W is 125 * 8 = 1000 counts, and 0x78 = 120 counts is 15 W. The maximum-power field stays 0,
// which stands for no maximum.
constexpr uint64_t kDefaultPowerInfo = uint64_t(0x78) << kMinimumPowerShift | 1000u << kTdpShift;
// Each 32-bit half holds one limit in its low 15 bits, with the enable flag in bit 15 and the
// clamp flag in bit 16. The lower half, 0x000183E8, has 0x3E8 = 1000 counts, or 125 W; the upper
// half, 0x000187E8, has 0x7E8 = 2024 counts, or 253 W.
constexpr uint64_t kDefaultPowerLimit = 0x000187E8000183E8ull;
constexpr uint64_t kDefaultEnergyCounter = 0x3A5C0000;

// Adds the package power registers to the same "msrs" object that holds the ratio registers. The
// keys have eight digits like the others there, which lets the variants replace a value by its
// key.
void AddPowerMsrs(Json& msrs) {
    msrs[Hex(kMsrPowerUnit, 8)] = Hex(kDefaultPowerUnit, 16);
    msrs[Hex(kMsrPackagePowerLimit, 8)] = Hex(kDefaultPowerLimit, 16);
    msrs[Hex(kMsrPackageEnergyStatus, 8)] = Hex(kDefaultEnergyCounter, 16);
    msrs[Hex(kMsrPackagePowerInfo, 8)] = Hex(kDefaultPowerInfo, 16);
}

void ReadPower(const Json& json, PowerSettings& power) {
    ObjectReader object(json, "power");
    ReadField(object, "loadMilliwatts", power.loadMilliwatts, kMaxLoadMilliwatts);
    object.Finish();
}

// Unlocked hybrid processor: 8 performance cores at 34 base, 56 turbo; ring 8-50.
// Platform information: non-turbo ratio 34 (bits 8-15), programmable ratio limits, TDP
// levels and TjMax offset (bits 28-30), lowest ratio 8 (bits 40-47).
constexpr uint64_t kDefaultPlatformInfo = 0x0000080070002200ull;
Json DefaultTuningMsrs() {
    Json msrs = Json::object();
    msrs[Hex(kMsrPlatformInfo, 8)] = Hex(kDefaultPlatformInfo, 16);
    // The three bin bits all set give 7 << 17 = 0x000E0000, and the lock bit 20 stays clear. The
    // locked variants write 0 to this register, which leaves no overclocking bins.
    msrs[Hex(kMsrFlexRatio, 8)] = Hex(kFlexOcBinsUnlimited << kFlexOcBinsShift, 16);
    msrs[Hex(kMsrMiscEnable, 8)] = Hex(0x0000000000850089ull, 16);  // turbo enabled
    // One ratio per byte: the two low bytes are 0x38 = 56 and the six above are 0x37 = 55.
    msrs[Hex(kMsrTurboRatioLimit, 8)] = Hex(0x3737373737373838ull, 16);
    // 0x32 in bits 0-6 is the highest ring ratio, 50, and 0x08 in bits 8-14 is the lowest, 8. The
    // highest agrees with the ratio that domain 2 of the mailbox starts at.
    msrs[Hex(kMsrUncoreRatioLimit, 8)] = Hex(0x0000000000000832ull, 16);
    msrs[Hex(kMsrSecondaryTurboRatioLimit, 8)] = Hex(0x2B2B2B2B2B2B2B2Bull, 16);
    AddPowerMsrs(msrs);
    return msrs;
}

// The first argument combines the capability flags with the highest ratio in the low bits, and the
// second is the domain's current voltage and frequency word. Both are written as hex strings,
// which ReadOcMailbox reads back as numbers.
Json OcDomainJson(uint32_t caps, uint32_t vf) {
    return {{"caps", Hex(caps, 3)}, {"vf", Hex(vf, 8)}};
}

constexpr uint32_t kAllVoltageControls = kOcCapsOverrideAllowed | kOcCapsOffsetAllowed;

// The default mailbox in the layout that ReadOcMailbox parses. Domain keys are plain decimal
// strings, and the variants address them by the same spelling: "1" replaces the graphics entry,
// whereas "0x01" would add a second member beside it.
Json DefaultOcMailbox() {
    Json m;
    m["completionUs"] = 100;
    m["stuckBusy"] = false;
    m["maxVoltageUnits"] = Hex(0x7FF, 3);
    m["fivr"] = Hex(0xC, 8);  // both flags set
    m["avxOffset"] = Hex(0, 8);
    Json d = Json::object();
    // Cores: up to 85, at 56. Graphics: up to 60, no ratio of its own yet (the firmware's
    // byte applies). Ring: up to 60, at 50. System agent: voltage only. Efficient-core L2.
    d["0"] = OcDomainJson(kOcCapsRatioAdjustable | kAllVoltageControls | 85, 56);
    d["1"] = OcDomainJson(kOcCapsRatioAdjustable | kAllVoltageControls | 60, 0);
    d["2"] = OcDomainJson(kOcCapsRatioAdjustable | kAllVoltageControls | 60, 50);
    d["4"] = OcDomainJson(kAllVoltageControls, 0);
    d["5"] = OcDomainJson(kOcCapsRatioAdjustable | kAllVoltageControls | 60, 0);
    m["domains"] = d;
    m["failures"] = Json::array();
    return m;
}

// The regulator controller has to stay the first device, because the "vr-offset-mode" variant
// changes devices[0]. Neither entry lists registers, so no register is overridden on the default
// board.
Json DefaultSmbus() {
    return {{"transactionUs", 400},
            {"devices", Json::array({{{"address", Hex(kVrControllerAddress, 2)}, {"present", true}},
                                     {{"address", Hex(kMiscRailAddress, 2)}, {"present", true}}})}};
}

// The regulator option pads drive the lower level; the fan-mode sense pads read PWM (1) on
// chassis fan 1 and DC (0) on chassis fan 2.
Json DefaultPads() {
    Json pads = Json::object();
    // These pads share one configuration: output, driven low, with the input level 0. The two
    // sense pads below differ from each other only in the level, which is what tells PWM from DC.
    for (uint32_t pad : {PadId(0, 19), PadId(0, 20), PadId(0, 21), PadId(17, 21)}) {
        pads[Hex(pad, 8)] = {{"config", Hex(kPadOutputLow, 8)}, {"input", 0}};
    }
    pads[Hex(PadId(11, 13), 8)] = {{"config", Hex(kPadInputDefault, 8)}, {"input", 1}};
    pads[Hex(PadId(7, 17), 8)] = {{"config", Hex(kPadInputDefault, 8)}, {"input", 0}};
    return pads;
}

// --- cooling and monitoring devices ---

// {"0xDD": {"0xRR": "0xVV", ...}, ...}: register values by device or bank.
// Merges register overrides into `files` owner by owner and register by register; null
// removes an owner's overrides or one register's (it reads its reset value again).
void ReadRegisterFiles(const Json& json, const std::string& path,
                       std::map<uint8_t, std::map<uint8_t, uint8_t>>& files) {
    ForEachNumberedKey(
        json, path, 0xFF, [&](uint64_t owner, const Json& file, const std::string& at) {
            // Handled before the operator[] below, which would create an empty entry for an owner
            // that is about to be removed.
            if (file.is_null()) {
                files.erase(uint8_t(owner));
                return;
            }
            // Takes the owner's existing registers or creates an empty set, so registers that the
            // file does not name are kept. An owner given as an empty object thus changes nothing
            // if it exists and is added without registers if it does not.
            std::map<uint8_t, uint8_t>& registers = files[uint8_t(owner)];
            ForEachNumberedKey(
                file, at, 0xFF, [&](uint64_t index, const Json& value, const std::string& regAt) {
                    if (value.is_null()) {
                        registers.erase(uint8_t(index));
                    } else {
                        registers[uint8_t(index)] = uint8_t(ReadNumber(value, regAt, 0xFF));
                    }
                });
        });
}

// {"0xRR": "0xVV", ...}: window registers pinned to a raw reading, merged over `pins`; null
// unpins one. The window decodes 0x00-0x7F only.
void ReadWindowPins(const Json& json, const std::string& path, HwmWindowPins& pins) {
    ForEachNumberedKey(json, path, kHwmWindowSize - 1,
                       [&](uint64_t index, const Json& value, const std::string& at) {
                           if (value.is_null()) {
                               pins.erase(uint8_t(index));
                           } else {
                               pins[uint8_t(index)] = uint8_t(ReadNumber(value, at, 0xFF));
                           }
                       });
}

// The inverse of ReadRegisterFiles. Owners and registers come out in ascending order because the
// maps are sorted, and two-digit keys make the spelling uniform, so the saved text depends on the
// contents alone.
Json RegisterFilesJson(const std::map<uint8_t, std::map<uint8_t, uint8_t>>& files) {
    Json out = Json::object();
    for (const auto& [owner, regs] : files) {
        Json file = Json::object();
        for (const auto& [reg, value] : regs) {
            file[Hex(reg, 2)] = Hex(value, 2);
        }
        out[Hex(owner, 2)] = file;
    }
    return out;
}

// Merges into the settings passed in: scalars and fans keep what is not named, and the register
// maps and window pins merge entry by entry. The section's messages begin with "cooling." because
// the nested readers are given their full paths.
void ReadCooling(const Json& json, CoolingSettings& cooling) {
    ObjectReader object(json, "cooling");
    ThermalSettings& t = cooling.thermal;
    ReadField(object, "ambientC", t.ambientC, 60);
    ReadField(object, "loadBasePercent", t.loadBasePercent, 100);
    ReadField(object, "loadSwingPercent", t.loadSwingPercent, 100);
    ReadField(object, "loadPeriodMs", t.loadPeriodMs, UINT32_MAX);
    // Runs on the resulting value, after the merge, so a period of 0 cannot get into the profile
    // from the file or from the settings it started with.
    if (t.loadPeriodMs == 0) {
        Fail("cooling.loadPeriodMs", "must be at least 1");
    }
    if (const Json* v = object.Get("fans")) {
        ObjectReader fans(*v, "cooling.fans");
        // Walks the channel table and asks for each channel by name, so a fan name that the table
        // lacks stays unasked for and is refused by fans.Finish below. A fan that is given with
        // only one of its two members keeps the other.
        for (size_t c = 0; c < kFanChannelCount; ++c) {
            if (const Json* f = fans.Get(kFanChannels[c].name)) {
                ObjectReader fan(*f, fans.Path(kFanChannels[c].name));
                ReadField(fan, "present", t.fans[c].present);
                ReadField(fan, "maxRpm", t.fans[c].maxRpm, 0xFFFF);
                fan.Finish();
            }
        }
        fans.Finish();
    }
    if (const Json* v = object.Get("superIo")) {
        ReadRegisterFiles(*v, "cooling.superIo", cooling.superIo);
    }
    ReadField(object, "hwMonitorDead", cooling.hwMonitorDead);
    if (const Json* v = object.Get("hwm")) {
        ReadRegisterFiles(*v, "cooling.hwm", cooling.hwm);
        // ReadRegisterFiles accepts owners up to 0xFF because the Super I/O section uses it too,
        // so the narrower bank range is checked here, over the merged map. Bank 0x10 is the first
        // one refused.
        for (const auto& [bank, regs] : cooling.hwm) {
            if (bank > kHwmBankMask) {
                Fail("cooling.hwm", "bank " + Hex(bank, 2) + " does not exist (0x00-0x0F)");
            }
        }
    }
    if (const Json* v = object.Get("window")) {
        ReadWindowPins(*v, "cooling.window", cooling.window);
    }
    object.Finish();
}

// The inverse of ReadCooling, and also the way DefaultCooling produces its JSON. A setting added
// to one of the two functions has to be added to the other, because the reader refuses keys that
// it does not know.
Json CoolingJson(const CoolingSettings& cooling) {
    const ThermalSettings& t = cooling.thermal;
    Json j;
    j["ambientC"] = t.ambientC;
    j["loadBasePercent"] = t.loadBasePercent;
    j["loadSwingPercent"] = t.loadSwingPercent;
    j["loadPeriodMs"] = t.loadPeriodMs;
    Json fans = Json::object();
    for (size_t c = 0; c < kFanChannelCount; ++c) {
        fans[kFanChannels[c].name] = {{"present", t.fans[c].present}, {"maxRpm", t.fans[c].maxRpm}};
    }
    j["fans"] = fans;
    j["superIo"] = RegisterFilesJson(cooling.superIo);
    j["hwm"] = RegisterFilesJson(cooling.hwm);
    j["hwMonitorDead"] = cooling.hwMonitorDead;
    Json window = Json::object();
    for (const auto& [reg, raw] : cooling.window) {
        window[Hex(reg, 2)] = Hex(raw, 2);
    }
    j["window"] = window;
    return j;
}

// Chassis fan 1 runs in PWM (mode select pin 50 high, drive pin 52 released), chassis fan 2
// in DC (pin 26 low, drive pin 27 low); the fan controllers run (global 0x28 bit 4).
Json DefaultCooling() {
    // Fills the settings structure and converts it, instead of writing JSON by hand, so the
    // default has the same keys and number widths as a saved board. Thermal values that are not
    // set here come from the structure's own initial values.
    CoolingSettings c;
    c.thermal.fans = {FanSettings{true, 2200}, FanSettings{true, 2200}, FanSettings{true, 1600},
                      FanSettings{true, 1400}};
    c.superIo = {{0x00, {{0x28, 0x10}}},
                 {0x09, {{0x30, 0x09}, {0xF4, 0xFE}, {0xF5, 0x01}, {0xE0, 0x3F}, {0xE1, 0x00}}}};
    return CoolingJson(c);
}

// Writes the sections that ReadOcMailbox, ReadSmbus, ReadPads and ReadIgd parse, plus "processor".
// The members go directly into j, the top-level object that FullProfileJson is building.
void WriteTuning(const Profile& p, Json& j) {
    j["processor"] = {{"efficientCores", p.efficientCores}};
    Json m;
    m["completionUs"] = p.ocMailbox.completionUs;
    m["stuckBusy"] = p.ocMailbox.stuckBusy;
    m["maxVoltageUnits"] = Hex(p.ocMailbox.maxVoltageUnits, 3);
    m["fivr"] = Hex(p.ocMailbox.fivr, 8);
    m["avxOffset"] = Hex(p.ocMailbox.avxOffset, 8);
    Json d = Json::object();
    for (const auto& [domain, record] : p.ocMailbox.domains) {
        d[std::to_string(domain)] = OcDomainJson(record.caps, record.vf);
    }
    m["domains"] = d;
    Json failures = Json::array();
    for (const OcFailure& f : p.ocMailbox.failures) {
        // Spelled out even when it equals the type's default, so the saved file does not depend on
        // what OcFailure starts with. The words are those that ReadOcFailure compares.
        const char* half = f.half == OcRequestHalf::Read    ? "read"
                           : f.half == OcRequestHalf::Write ? "write"
                                                            : "both";
        failures.push_back(
            {{"command", Hex(f.command, 2)},
             {"half", half},
             {"completion", f.timeout ? Json("timeout") : Json(Hex(f.completion, 2))}});
    }
    m["failures"] = failures;
    j["ocMailbox"] = m;
    Json devices = Json::array();
    for (const auto& device : p.smbus.devices) {
        Json regs = Json::object();
        for (const auto& [reg, value] : device.registers) {
            regs[Hex(reg, 2)] = Hex(value, 2);
        }
        Json unanswered = Json::array();
        for (uint8_t reg : device.unanswered) {
            unanswered.push_back(Hex(reg, 2));
        }
        Json entry = {{"address", Hex(device.address, 2)},
                      {"present", device.present},
                      {"registers", regs},
                      {"unanswered", unanswered}};
        // Omitted when unset, because the reader takes a missing member as "no number given". As
        // the device list is replaced on reading, no inherited number can come back in its place.
        if (device.acceptedWrites.has_value()) {
            entry["acceptedWrites"] = *device.acceptedWrites;
        }
        devices.push_back(entry);
    }
    j["smbus"] = {{"transactionUs", p.smbus.transactionUs}, {"devices", devices}};
    Json pads = Json::object();
    for (const auto& [pad, state] : p.pads) {
        pads[Hex(pad, 8)] = {{"config", Hex(state.config, 8)}, {"input", state.input ? 1 : 0}};
    }
    j["pads"] = pads;
    j["igd"] = {{"ratio", Hex(p.igd.ratio, 2)}, {"defaultRatio", Hex(p.igd.defaultRatio, 2)}};
}

// --- the default board ---

using namespace variable_guids;

// Describes a variable by length and filler instead of by its full contents. Keys in bytes are
// decimal offsets written as strings and are laid over the filler by ReadVariable. An empty set of
// bytes leaves the member out altogether.
Json SizedVariable(const char* name, const char* guid, uint32_t size, Json fill,
                   Json bytes = Json::object()) {
    Json v;
    v["name"] = name;
    v["guid"] = guid;
    v["size"] = size;
    v["fill"] = std::move(fill);
    if (!bytes.empty()) {
        v["bytes"] = std::move(bytes);
    }
    return v;
}

Json DefaultVariables() {
    // The variants find entries by name and then change single bytes, so renaming a variable here
    // would make such a variant's change silently miss it. A value given under one offset sets one
    // byte: a two-byte number needs two entries unless its high byte is already 0 from the filler.
    Json vars = Json::array();
    // Byte 2: Fast Boot off; byte 83 enabled; byte 3371 off.
    vars.push_back(
        SizedVariable("Setup", kSetupGuid, 4096, "plausible", {{"2", 0}, {"83", 1}, {"3371", 0}}));
    vars.push_back(SizedVariable("CpuSetup", kCpuSetupGuid, 1024, "plausible"));
    vars.push_back(SizedVariable("PchSetup", kPchSetupGuid, 2048, "plausible"));
    vars.push_back(SizedVariable("SaSetup", kSaSetupGuid, 1024, "plausible"));
    // Fan control modes (0 CPU, 28 SYS, 56 AUX1: auto, auto, 2) and speed low limits (7 CPU,
    // 35 SYS, 63 AUX1: 2, i.e. 300 rpm).
    vars.push_back(SizedVariable("XeloWispSetupData", kSetupGuid, 512, "plausible",
                                 {{"0", 0}, {"7", 2}, {"28", 0}, {"35", 2}, {"56", 2}, {"63", 2}}));
    // The firmware setup fixes neither package power limit (Pl1Override at 1029, Pl2Override
    // at 1033, two bytes each).
    vars.push_back(SizedVariable("VARSTORE_OCMR_SETTINGS_NAME", kOcmrGuid, 1400, "plausible",
                                 {{"1029", 0}, {"1030", 0}, {"1033", 0}, {"1034", 0}}));
    // Performance and efficient core counts, the default per-slot turbo ratios, the efficient
    // cores' ratio; then the processor description: CtdpPowerLimit1 125 W (12-13),
    // CtdpPowerLimit2 253 W (14-15), CpuGeneration 2, 8 and 12 cores, PowerSavingMode 0 and
    // IsRplRefresh 1 (16-20).
    vars.push_back(SizedVariable("VARSTORE_OCMR_SETTINGS_AP_DATA_NAME", kOcmrGuid, 32, 0,
                                 {{"0", 8},
                                  {"1", 12},
                                  {"2", 55},
                                  {"3", 55},
                                  {"4", 54},
                                  {"5", 54},
                                  {"6", 53},
                                  {"7", 53},
                                  {"8", 52},
                                  {"9", 52},
                                  {"11", 42},
                                  {"12", 125},
                                  {"14", 253},
                                  {"16", 2},
                                  {"17", 8},
                                  {"18", 12},
                                  {"19", 0},
                                  {"20", 1}}));
    // Lighting setting and the S0/S5 switches off.
    vars.push_back(
        SizedVariable("SetupLedData", kSetupGuid, 16, "plausible", {{"3", 0}, {"4", 0}, {"5", 0}}));
    vars.push_back(SizedVariable("OsIndications", kGlobalVariableGuid, 8, 0));
    // Read by the cooling and monitoring items.
    // Detected fan modes: 0 CPU, 1 SYS, 3 AUX1.
    vars.push_back(SizedVariable("XeloFanSetupFeatures", kSetupGuid, 64, "plausible",
                                 {{"0", 2}, {"1", 2}, {"3", 1}}));
    vars.push_back(SizedVariable("CpuTempMaxLimit", kTempLimitGuid, 1, 0, {{"0", 100}}));
    vars.push_back(SizedVariable("XeloHwmDeviceStatus", kSetupGuid, 32, 1));
    return vars;
}

Json CpuidRow(uint32_t leaf, std::optional<uint32_t> subleaf, uint32_t eax, uint32_t ebx,
              uint32_t ecx, uint32_t edx) {
    // The subleaf is written only when there is one, so that {} and 0 stay different: leaf 7 is
    // stored with subleaf 0, while the other rows name no subleaf.
    Json row;
    row["leaf"] = Hex(leaf, 8);
    if (subleaf) {
        row["subleaf"] = *subleaf;
    }
    row["eax"] = Hex(eax, 8);
    row["ebx"] = Hex(ebx, 8);
    row["ecx"] = Hex(ecx, 8);
    row["edx"] = Hex(edx, 8);
    return row;
}

// A hybrid Intel desktop processor (family 6), 8 performance and 12 efficient cores.
Json DefaultCpuid() {
    Json rows = Json::array();
    // CpuidRow takes eax, ebx, ecx and edx in that order, but the vendor text runs through ebx,
    // edx and ecx: "Genu", "ineI", "ntel". Read in argument order the last two therefore look
    // swapped.
    rows.push_back(CpuidRow(0x0, {}, 0x20, 0x756E6547, 0x6C65746E, 0x49656E69));  // GenuineIntel
    rows.push_back(CpuidRow(0x1, {}, 0x000B0671, 0x00800800, 0x7FFAFBFF, 0xBFEBFBFF));
    // Leaf 6: digital thermal sensor (bit 0), turbo, HWP.
    rows.push_back(CpuidRow(0x6, {}, 0x00DFCFF7, 0x00000002, 0x00000409, 0x00010003));
    rows.push_back(CpuidRow(0x7, 0u, 0x00000002, 0x239CA7EB, 0x98C027AC, 0xFC1CC410));
    // In MHz: 0xD48 = 3400 base, 0x1518 = 5400 maximum and 0x64 = 100 for the bus. The base
    // frequency agrees with the non-turbo ratio of 34 in the platform information register, 34 *
    // 100 = 3400.
    rows.push_back(CpuidRow(0x16, {}, 0x00000D48, 0x00001518, 0x00000064, 0x00000000));
    rows.push_back(CpuidRow(0x1A, {}, 0x40000001, 0x00000000, 0x00000000, 0x00000000));
    rows.push_back(CpuidRow(0x80000000, {}, 0x80000008, 0, 0, 0));
    rows.push_back(CpuidRow(0x80000001, {}, 0, 0, 0x00000121, 0x2C100800));
    // Three leaves of 16 bytes carry the 48-character brand text. The array starts zeroed and at
    // most 47 characters are copied, so the text ends in a zero. Each register takes four
    // characters in memory order, which on a little-endian host makes the first one, "Inte",
    // 0x65746E49.
    char brand[48] = {};
    std::strncpy(brand, "Intel(R) Core(TM) i7-14700K", sizeof brand - 1);
    for (uint32_t leaf = 0; leaf < 3; ++leaf) {
        uint32_t regs[4];
        std::memcpy(regs, brand + 16 * leaf, 16);
        rows.push_back(CpuidRow(0x80000002 + leaf, {}, regs[0], regs[1], regs[2], regs[3]));
    }
    rows.push_back(CpuidRow(0x80000008, {}, 0x00003027, 0, 0, 0));
    return rows;
}

Json PciEntry(const char* function, Json registers) {
    Json entry;
    entry["function"] = function;
    entry["registers"] = std::move(registers);
    return entry;
}

Json DefaultPci() {
    // The host bridge has to stay the first entry, because the graphics variants reach its
    // registers through pci[0].
    Json pci = Json::array();
    // Host bridge. 0x50 bit 1 clear (graphics not disabled), 0x54 bit 4 set (device 2 enabled).
    pci.push_back(PciEntry("0:0.0", {{"0x00", "0xA7038086"},
                                     {"0x04", "0x00900006"},
                                     {"0x08", "0x06000001"},
                                     {"0x50", "0x00000000"},
                                     {"0x54", "0x00000010"}}));
    // Integrated graphics.
    pci.push_back(PciEntry("0:2.0", {{"0x00", "0xA7808086"},
                                     {"0x04", "0x00100007"},
                                     {"0x08", "0x03000004"},
                                     {"0x10", "0x60000004"}}));
    // SMBus host controller: I/O base 0xEFA0 in register 0x20 (bit 0 = I/O space), host
    // enabled in HOSTC.
    pci.push_back(PciEntry("0:31.4", {{"0x00", "0x7A238086"},
                                      {"0x04", "0x02800003"},
                                      {"0x08", "0x0C050011"},
                                      {"0x20", "0x0000EFA1"},
                                      {"0x40", "0x00000001"}}));
    return pci;
}

// Assembles the default board as JSON, in the same schema as a user's file, so that one parser
// serves both. The ACPI values are taken from a default-constructed AcpiSettings, so they are
// stated once, in that type. There is no "flash" member: those settings stay as the Profile type
// initialises them.
Json BuildDefaultProfile() {
    const AcpiSettings acpi;
    Json p;
    p["name"] = "default";
    p["description"] = "Default board: every feature present";
    p["clockUs"] = 0;
    Json a;
    a["rsdp"] = acpi.rsdpPresent;
    a["rsdpAddress"] = Hex(acpi.rsdpAddress, 8);
    a["rsdpRevision"] = acpi.rsdpRevision;
    a["rsdpDecoys"] = Json::array();
    a["tablesAddress"] = Hex(acpi.tablesAddress, 8);
    a["rsdtClaimedEntries"] = nullptr;
    a["fadtSignature"] = acpi.fadtSignature;
    a["ramb"] = acpi.rambPresent;
    a["rambAddress"] = Hex(acpi.rambAddress, 8);
    a["smiCommandPort"] = Hex(acpi.smiCommandPort, 2);
    a["pm1aEventBlock"] = Hex(acpi.pm1aEventBlock, 4);
    a["globalLockWord"] = Hex(0, 8);
    p["acpi"] = a;
    // The firmware enabled the global lock (GBL_EN) and the power button at boot.
    p["pm1"] = {{"status", Hex(0, 4)}, {"enable", Hex(kPm1EnGblEn | kPm1EnPwrbtnEn, 4)}};
    p["faults"] = {{"firmwareTable", "absent"},
                   {"smiUnhandled", false},
                   {"refusedMaps", Json::array()},
                   {"msrWriteFaults", Json::array()}};
    p["pci"] = DefaultPci();
    p["msrs"] = DefaultTuningMsrs();
    p["cpuid"] = DefaultCpuid();
    p["variables"] = DefaultVariables();
    p["processor"] = {{"efficientCores", true}};
    p["ocMailbox"] = DefaultOcMailbox();
    p["smbus"] = DefaultSmbus();
    p["pads"] = DefaultPads();
    p["igd"] = {{"ratio", Hex(kIgdRatioNone, 2)}, {"defaultRatio", Hex(22, 2)}};
    p["power"] = {{"loadMilliwatts", 65000}};
    p["cooling"] = DefaultCooling();
    p["firmwareLock"] = {
        {"churnEvery", 0}, {"churnHoldUs", 200}, {"contendEvery", 0}, {"contendHoldMs", 5}};
    p["os"] = {{"sleepGranularityUs", 0}};
    return p;
}

// Lays the JSON over the profile passed by value and returns the result; the caller's object is
// untouched, and an exception leaves nothing half changed. Sections that are absent keep the
// base's values. "pci", "cpuid" and "variables" replace their lists, whereas "msrs" merges by
// register number. The final Finish refuses unknown sections.
Profile ParseInto(const Json& json, Profile profile) {
    ObjectReader object(json, "profile");
    ReadField(object, "name", profile.name);
    ReadField(object, "description", profile.description);
    ReadField(object, "clockUs", profile.clockUs, UINT64_MAX);
    if (const Json* v = object.Get("acpi")) {
        // The lock word lives directly in the profile, so it is handed over beside the ACPI
        // settings whose section it is written in.
        ReadAcpi(*v, profile.acpi, profile.globalLockWord);
    }
    if (const Json* v = object.Get("pm1")) {
        ObjectReader pm1(*v, "pm1");
        ReadField(pm1, "status", profile.pm1Status, 0xFFFF);
        ReadField(pm1, "enable", profile.pm1Enable, 0xFFFF);
        pm1.Finish();
    }
    if (const Json* v = object.Get("faults")) {
        ReadFaults(*v, profile.faults);
    }
    if (const Json* v = object.Get("pci")) {
        profile.pci = ReadPci(*v);
    }
    if (const Json* v = object.Get("msrs")) {
        // Merged MSR by MSR; null removes one (reading it faults).
        ForEachNumberedKey(
            *v, "msrs", 0xFFFFFFFF, [&](uint64_t index, const Json& value, const std::string& at) {
                if (value.is_null()) {
                    profile.msrs.erase(uint32_t(index));
                } else {
                    profile.msrs[uint32_t(index)] = ReadNumber(value, at, UINT64_MAX);
                }
            });
    }
    if (const Json* v = object.Get("cpuid")) {
        profile.cpuid = ReadCpuid(*v);
    }
    if (const Json* v = object.Get("variables")) {
        // A "variables" member replaces the whole set. The duplicate check below compares name and
        // GUID together, so two variables with the same name and different GUIDs can stand side by
        // side.
        profile.variables.clear();
        size_t i = 0;
        for (const Json& entry : RequireArray(*v, "variables")) {
            Variable var = ReadVariable(entry, "variables[" + std::to_string(i++) + "]");
            for (const auto& other : profile.variables) {
                if (other.name == var.name && SameGuid(other.guid, var.guid)) {
                    Fail("variables", "\"" + var.name + "\" listed twice");
                }
            }
            profile.variables.push_back(std::move(var));
        }
    }
    if (const Json* v = object.Get("flash")) {
        ReadFlashSettings(*v, profile.flash);
    }
    if (const Json* v = object.Get("processor")) {
        ObjectReader processor(*v, "processor");
        ReadField(processor, "efficientCores", profile.efficientCores);
        processor.Finish();
    }
    if (const Json* v = object.Get("ocMailbox")) {
        ReadOcMailbox(*v, profile.ocMailbox);
    }
    if (const Json* v = object.Get("smbus")) {
        ReadSmbus(*v, profile.smbus);
    }
    if (const Json* v = object.Get("pads")) {
        ReadPads(*v, profile.pads);
    }
    if (const Json* v = object.Get("igd")) {
        ReadIgd(*v, profile.igd);
    }
    if (const Json* v = object.Get("power")) {
        ReadPower(*v, profile.power);
    }
    if (const Json* v = object.Get("cooling")) {
        ReadCooling(*v, profile.cooling);
    }
    if (const Json* v = object.Get("firmwareLock")) {
        ObjectReader lock(*v, "firmwareLock");
        FirmwareLockSettings& f = profile.firmwareLock;
        ReadField(lock, "churnEvery", f.churnEvery, 1000000);
        ReadField(lock, "churnHoldUs", f.churnHoldUs, 1000000);
        ReadField(lock, "contendEvery", f.contendEvery, 1000000);
        ReadField(lock, "contendHoldMs", f.contendHoldMs, 60000);
        lock.Finish();
    }
    if (const Json* v = object.Get("os")) {
        ObjectReader os(*v, "os");
        ReadField(os, "sleepGranularityUs", profile.os.sleepGranularityUs, 1000000);
        os.Finish();
    }
    object.Finish();
    return profile;
}

const Json& DefaultProfileJson() {
    // Built on first use and then shared by all callers. The initialisation of a function-local
    // static is thread-safe, and the object is const, so later readers need no lock.
    static const Json profile = BuildDefaultProfile();
    return profile;
}

const Profile& DefaultProfileData() {
    // Calls ParseInto with an empty Profile and not ParseProfile. ParseProfile would find the JSON
    // equal to the default and call this function again while its static is still being
    // initialised.
    static const Profile profile = ParseInto(DefaultProfileJson(), Profile{});
    return profile;
}

}  // namespace

Profile ParseProfile(const Json& json) {
    // The default board, as most processes load it, is the defaults themselves: comparing is
    // cheaper than reading it again.
    if (json == DefaultProfileJson()) {
        return DefaultProfileData();
    }
    return ParseInto(json, DefaultProfileData());
}

namespace {

// Writes the whole profile, not only what differs from the default board, in the schema that
// ParseInto reads. It does not write the null entries that mark removals; ProfileToJson adds those
// afterwards. A setting that is parsed but not written here would be lost when a board is saved
// and loaded.
Json FullProfileJson(const Profile& p) {
    Json j;
    j["name"] = p.name;
    j["description"] = p.description;
    j["clockUs"] = p.clockUs;
    Json a;
    a["rsdp"] = p.acpi.rsdpPresent;
    a["rsdpAddress"] = Hex(p.acpi.rsdpAddress, 8);
    a["rsdpRevision"] = p.acpi.rsdpRevision;
    Json decoys = Json::array();
    for (const RsdpDecoy& d : p.acpi.rsdpDecoys) {
        decoys.push_back({{"address", Hex(d.address, 8)}, {"fault", RsdpFaultName(d.fault)}});
    }
    a["rsdpDecoys"] = decoys;
    a["tablesAddress"] = Hex(p.acpi.tablesAddress, 8);
    a["rsdtClaimedEntries"] =
        p.acpi.rsdtClaimedEntries ? Json(*p.acpi.rsdtClaimedEntries) : Json(nullptr);
    a["fadtSignature"] = p.acpi.fadtSignature;
    a["ramb"] = p.acpi.rambPresent;
    a["rambAddress"] = Hex(p.acpi.rambAddress, 8);
    a["smiCommandPort"] = Hex(p.acpi.smiCommandPort, 2);
    a["pm1aEventBlock"] = Hex(p.acpi.pm1aEventBlock, 4);
    a["globalLockWord"] = Hex(p.globalLockWord, 8);
    j["acpi"] = a;
    j["pm1"] = {{"status", Hex(p.pm1Status, 4)}, {"enable", Hex(p.pm1Enable, 4)}};
    Json refused = Json::array();
    for (const RefusedMap& r : p.faults.refusedMaps) {
        Json range = {{"begin", Hex(r.begin, 8)}, {"end", Hex(r.end, 8)}};
        // Both optional members are left out when they hold nothing special, which keeps simple
        // ranges short. The list is replaced on reading, so the omitted members return as the
        // type's initial values.
        if (r.afterMaps != 0) {
            range["afterMaps"] = r.afterMaps;
        }
        if (r.refusals) {
            range["refusals"] = *r.refusals;
        }
        refused.push_back(range);
    }
    Json msrFaults = Json::array();
    for (uint32_t msr : p.faults.msrWriteFaults) {
        msrFaults.push_back(Hex(msr, 8));
    }
    j["faults"] = {{"firmwareTable", FirmwareTableName(p.faults.firmwareTable)},
                   {"smiUnhandled", p.faults.smiUnhandled},
                   {"refusedMaps", refused},
                   {"msrWriteFaults", msrFaults}};
    Json pci = Json::array();
    for (const auto& f : p.pci) {
        Json regs = Json::object();
        for (const auto& [offset, value] : f.registers) {
            regs[Hex(offset, 2)] = Hex(value, 8);
        }
        pci.push_back(PciEntry(FormatPciFunction(f.function).c_str(), regs));
    }
    j["pci"] = pci;
    Json msrs = Json::object();
    for (const auto& [index, value] : p.msrs) {
        AppendMember(msrs, Hex(index, 8), Hex(value, 16));
    }
    j["msrs"] = msrs;
    Json cpuid = Json::array();
    for (const auto& e : p.cpuid) {
        // Written without registers, because ReadCpuid refuses a row that has both "host" and
        // register values. The continue keeps such a row from reaching CpuidRow.
        if (e.fromHost) {
            Json row;
            row["leaf"] = Hex(e.leaf, 8);
            if (e.subleaf) {
                row["subleaf"] = *e.subleaf;
            }
            row["host"] = true;
            cpuid.push_back(row);
            continue;
        }
        cpuid.push_back(CpuidRow(e.leaf, e.subleaf, e.regs[0], e.regs[1], e.regs[2], e.regs[3]));
    }
    j["cpuid"] = cpuid;
    Json vars = Json::array();
    for (const auto& v : p.variables) {
        // Saved as the complete bytes, whatever form the variable had in the original file. Size,
        // filler and named fields have already been applied by then, so reading the hex text gives
        // the same contents without repeating them.
        vars.push_back(
            {{"name", v.name}, {"guid", FormatGuid(v.guid)}, {"hex", ToHexBytes(v.bytes)}});
    }
    j["variables"] = vars;
    j["flash"] = FlashSettingsToJson(p.flash);
    WriteTuning(p, j);
    j["power"] = {{"loadMilliwatts", p.power.loadMilliwatts}};
    j["cooling"] = CoolingJson(p.cooling);
    j["firmwareLock"] = {{"churnEvery", p.firmwareLock.churnEvery},
                         {"churnHoldUs", p.firmwareLock.churnHoldUs},
                         {"contendEvery", p.firmwareLock.contendEvery},
                         {"contendHoldMs", p.firmwareLock.contendHoldMs}};
    j["os"] = {{"sleepGranularityUs", p.os.sleepGranularityUs}};
    return j;
}

// A profile's maps merge over the default board's, so an entry of the default that `out`
// lacks is written as null: reading the file back removes it again.
void WriteRemovals(Json& out, const Json& defaults, int levels) {
    // Goes through the defaults and looks for what out lacks; entries that exist only in out need
    // nothing. With one level the keys of the map itself are compared. With two, as for the
    // register files, the function also descends into owners that both sides have, so a single
    // removed register is marked inside its owner.
    for (const auto& item : defaults.items()) {
        const auto it = out.find(item.key());
        if (it == out.end()) {
            out[item.key()] = nullptr;
        } else if (levels > 1 && it->is_object()) {
            WriteRemovals(*it, item.value(), levels - 1);
        }
    }
}

}  // namespace

// Turns a profile into JSON that reads back to the same board, although reading starts from the
// default. The comparison base is written by the same function as the profile, so equal entries
// have equal keys. Lists need no such treatment because reading replaces them; a merged map whose
// default gains entries needs its own call here.
Json ProfileToJson(const Profile& p) {
    static const Json defaults = FullProfileJson(DefaultProfileData());
    Json j = FullProfileJson(p);
    WriteRemovals(j["msrs"], defaults["msrs"], 1);
    WriteRemovals(j["pads"], defaults["pads"], 1);
    WriteRemovals(j["ocMailbox"]["domains"], defaults["ocMailbox"]["domains"], 1);
    WriteRemovals(j["cooling"]["superIo"], defaults["cooling"]["superIo"], 2);
    WriteRemovals(j["cooling"]["hwm"], defaults["cooling"]["hwm"], 2);
    return j;
}

// Sets bytes of the processor description (VARSTORE_OCMR_SETTINGS_AP_DATA_NAME).
void SetProcessorDescription(Json& p, std::initializer_list<std::pair<const char*, int>> bytes) {
    // Overwrites or adds entries in the variable's "bytes", leaving its other offsets as they are.
    // One entry is one byte, so a value may not exceed 255: the 65 and 219 W limits fit the low
    // byte of their two-byte fields, and the filler of 0 supplies the high byte.
    for (Json& v : p["variables"]) {
        if (v["name"] == "VARSTORE_OCMR_SETTINGS_AP_DATA_NAME") {
            for (const auto& [offset, value] : bytes) {
                v["bytes"][offset] = value;
            }
        }
    }
}

// --- Board's profile entry points ---

Json Board::DefaultProfile() {
    // Returns a copy of the shared object, so callers such as VariantProfile may change it freely.
    return DefaultProfileJson();
}

std::vector<std::string> Board::VariantNames() {
    // Each name listed here has a branch in VariantProfile, and the two have to be kept in step: a
    // name without a branch would make that function throw, and a branch without a name would not
    // be found by code that goes through this list.
    return {"no-rsdp", "firmware-table", "firmware-table-empty", "no-ramb", "fadt-misnamed",
            "rsdt-overlong", "smi-unhandled", "no-igd", "global-lock-disabled",
            "rsdp-bad-checksum-first", "rsdp-bad-extended-checksum-first", "rsdp-revision-2",
            "windows-sleep", "smi-port-moved", "pm1-moved", "ramb-moved", "rsdp-low",
            "igd-0x50-only", "igd-0x54-only",
            // CPU tuning variants
            "no-efficient-cores", "six-performance-cores", "ten-performance-cores",
            "fixed-ratio-limits", "locked-processor", "fixed-ring", "vr-offset-mode",
            "oc-mailbox-busy",
            // package power variants
            "locked-no-optimised-limit", "locked-65w", "power-saving-on",
            // firmware flash variants
            "no-qfbk", "no-qvbk", "secure-flash-refuses", "secure-flash-unavailable",
            // cooling and monitoring variants
            "chassis-fan-2-absent", "fan-low-limits"};
}

// Copies the default board's JSON and changes the few members that make the variant, so a variant
// follows later changes to the default. Nothing is parsed here; a mistake in a value shows when
// the result is given to ParseProfile. Keys have to be spelled as in the default, or the
// assignment adds a member instead of replacing one.
Json Board::VariantProfile(const std::string& name) {
    Json p = DefaultProfile();
    p["name"] = name;
    if (name == "no-rsdp") {
        p["description"] = "No RSDP in the BIOS area";
        p["acpi"]["rsdp"] = false;
    } else if (name == "rsdp-bad-checksum-first") {
        p["description"] = "A stale RSDP with a bad checksum lies below the real one";
        p["acpi"]["rsdpDecoys"] = {{{"address", Hex(kRsdpDecoyLow, 8)}, {"fault", "checksum"}}};
    } else if (name == "rsdp-bad-extended-checksum-first") {
        p["description"] =
            "A stale 2.0 RSDP below the real one: its first checksum holds, its extended one not";
        p["acpi"]["rsdpDecoys"] = {
            {{"address", Hex(kRsdpDecoyLow, 8)}, {"fault", "extendedChecksum"}}};
    } else if (name == "rsdp-revision-2") {
        p["description"] = "The RSDP has the 36-byte 2.0 form with a valid extended checksum";
        p["acpi"]["rsdpRevision"] = 2;
    } else if (name == "windows-sleep") {
        p["description"] = "Sleep lasts whole 15.625 ms timer ticks, as on Windows by default";
        // Allows sleeps to last whole ticks only: a request below 15,625 us takes at least one of
        // them. The default value of 0 sets no granularity.
        p["os"]["sleepGranularityUs"] = kWindowsTimerTickUs;
    } else if (name == "firmware-table") {
        p["description"] = "GetSystemFirmwareTable answers the ACPI tables";
        p["faults"]["firmwareTable"] = "present";
    } else if (name == "firmware-table-empty") {
        p["description"] = "GetSystemFirmwareTable exists but answers no table";
        p["faults"]["firmwareTable"] = "empty";
    } else if (name == "no-ramb") {
        p["description"] = "The DSDT does not declare RAMB";
        p["acpi"]["ramb"] = false;
    } else if (name == "fadt-misnamed") {
        p["description"] = "The FADT's signature reads FACQ; only its DSDT pointer identifies it";
        p["acpi"]["fadtSignature"] = "FACQ";
    } else if (name == "rsdt-overlong") {
        p["description"] = "The RSDT's length claims 300 entries; four are real, the rest 0";
        p["acpi"]["rsdtClaimedEntries"] = 300;
    } else if (name == "smi-port-moved") {
        p["description"] = "The FADT names SMI command port 0xB6; nothing answers at 0xB2";
        p["acpi"]["smiCommandPort"] = Hex(0xB6, 4);
    } else if (name == "pm1-moved") {
        p["description"] = "The FADT's PM1a event block at 0x0400";
        p["acpi"]["pm1aEventBlock"] = Hex(0x0400, 4);
    } else if (name == "ramb-moved") {
        p["description"] = "The DSDT's RAMB names a buffer at 0x7AD00000";
        p["acpi"]["rambAddress"] = Hex(0x7AD00000, 8);
    } else if (name == "rsdp-low") {
        p["description"] = "The RSDP in the lower half of the BIOS area, at 0xE1230";
        p["acpi"]["rsdpAddress"] = Hex(0x000E1230, 8);
    } else if (name == "igd-0x50-only") {
        p["description"] = "Host bridge 0x50 leaves graphics on, 0x54 does not enable device 2";
        p["pci"][0]["registers"]["0x54"] = "0x00000000";
    } else if (name == "igd-0x54-only") {
        p["description"] = "Host bridge 0x54 enables device 2, 0x50 disables graphics";
        p["pci"][0]["registers"]["0x50"] = "0x00000002";
    } else if (name == "smi-unhandled") {
        p["description"] = "Software SMIs raise no firmware service";
        p["faults"]["smiUnhandled"] = true;
    } else if (name == "no-igd") {
        p["description"] = "Integrated graphics disabled and device 0:2.0 absent";
        Json& pci = p["pci"];
        // Erasing returns the iterator to the following entry, so the loop advances by itself only
        // when it keeps one. The graphics function comes after the host bridge, so pci[0] below
        // still names the bridge after the removal.
        for (auto it = pci.begin(); it != pci.end();) {
            it = (*it)["function"] == "0:2.0" ? pci.erase(it) : std::next(it);
        }
        pci[0]["registers"]["0x50"] = "0x00000002";  // IVD: graphics disabled
        pci[0]["registers"]["0x54"] = "0x00000000";  // device 2 not enabled
        // Null and not an erase: the default board's domain would otherwise come back when this
        // JSON is merged over the defaults. The null tells ReadOcMailbox to remove it.
        p["ocMailbox"]["domains"]["1"] = nullptr;    // a processor without graphics has no domain 1
    } else if (name == "no-efficient-cores") {
        p["description"] =
            "Performance cores only: no efficient-core count, L2 domain or MSR 0x650";
        // The missing cores show in several places that software may compare: this flag, MSR
        // 0x650, mailbox domain 5, the count and ratio in the processor description, and the
        // hybrid bit of CPUID leaf 7. They are changed together so that the board does not
        // contradict itself.
        p["processor"]["efficientCores"] = false;
        p["msrs"][Hex(kMsrSecondaryTurboRatioLimit, 8)] = nullptr;
        p["ocMailbox"]["domains"]["5"] = nullptr;
        for (Json& v : p["variables"]) {
            if (v["name"] == "VARSTORE_OCMR_SETTINGS_AP_DATA_NAME") {
                v["bytes"]["1"] = 0;
                v["bytes"]["11"] = 0;
            }
        }
        for (Json& row : p["cpuid"]) {
            // Compares with Hex at eight digits because that is how CpuidRow writes the leaf; a
            // comparison with the number 7 would match no row. Going from 0xFC1CC410 to 0xFC1C4410
            // clears bit 15 and nothing else.
            if (row["leaf"] == Hex(0x7, 8)) {
                row["edx"] = Hex(0xFC1C4410, 8);  // bit 15, hybrid part, clear
            }
        }
    } else if (name == "six-performance-cores" || name == "ten-performance-cores") {
        const int cores = name == "six-performance-cores" ? 6 : 10;
        p["description"] = std::to_string(cores) + " performance cores (MSR 0x1AD keeps 8 slots)";
        for (Json& v : p["variables"]) {
            if (v["name"] == "VARSTORE_OCMR_SETTINGS_AP_DATA_NAME") {
                // The count is kept twice in the same variable, and both copies have to agree. The
                // per-slot ratios are left alone, as the turbo limit register keeps its eight
                // bytes whatever the number of cores.
                v["bytes"]["0"] = cores;   // performance-core count
                v["bytes"]["17"] = cores;  // NumberOfSupportedCores
            }
        }
    } else if (name == "fixed-ratio-limits") {
        p["description"] = "Turbo ratio limits not programmable (MSR 0xCE bit 28 clear)";
        // Clearing bit 28 of 0x0000080070002200 leaves 0x0000080060002200, so the ratios and the
        // other two bits of that group remain. ProcessorMsrs tests this bit on each write to the
        // turbo limits and drops the write when it is clear.
        p["msrs"][Hex(kMsrPlatformInfo, 8)] =
            Hex(kDefaultPlatformInfo & ~kPlatformInfoProgrammableRatioLimits, 16);
    } else if (name == "locked-processor") {
        p["description"] = "Locked processor: no overclocking bins, ratios up to the fused 56";
        p["msrs"][Hex(kMsrFlexRatio, 8)] = Hex(0, 16);
        // The ceiling falls from 85 to 56, the ratio the domain already has, so there is nothing
        // above it to select. Flags and voltage controls stay as on the default board.
        p["ocMailbox"]["domains"]["0"] =
            OcDomainJson(kOcCapsRatioAdjustable | kAllVoltageControls | 56, 56);
    } else if (name == "fixed-ring") {
        p["description"] = "Ring ratio not adjustable (domain 2 capability bit 8 clear)";
        p["ocMailbox"]["domains"]["2"] = OcDomainJson(kAllVoltageControls | 60, 50);
    } else if (name == "vr-offset-mode") {
        p["description"] = "CPU regulator controller strapped for offset mode";
        Json regs = {{Hex(kVrCoreMode1, 2), Hex(0, 2)},
                     {Hex(kVrCoreMode2, 2), Hex(kVrMode2OffsetEnable, 2)},
                     {Hex(kVrGraphicsMode1, 2), Hex(0, 2)},
                     {Hex(kVrGraphicsMode2, 2), Hex(kVrMode2OffsetEnable, 2)}};
        // Index 0 is the regulator controller in DefaultSmbus. The default entry lists no
        // registers, so this assignment adds the member and discards nothing.
        p["smbus"]["devices"][0]["registers"] = regs;
    } else if (name == "oc-mailbox-busy") {
        p["description"] = "The overclocking mailbox never clears run/busy";
        p["ocMailbox"]["stuckBusy"] = true;
    } else if (name == "locked-no-optimised-limit") {
        p["description"] =
            "Locked refresh processor, 8+12 cores at 125 W: no row of the optimised-limit table";
        p["msrs"][Hex(kMsrFlexRatio, 8)] = Hex(0, 16);
    } else if (name == "locked-65w") {
        p["description"] = "Locked refresh processor, 8+12 cores at 65 W: optimised limit 65 W";
        p["msrs"][Hex(kMsrFlexRatio, 8)] = Hex(0, 16);
        // TDP 65 W (520 counts), firmware limits 65 W and 219 W.
        p["msrs"][Hex(kMsrPackagePowerInfo, 8)] =
            Hex(uint64_t(0x78) << kMinimumPowerShift | 520u << kTdpShift, 16);
        // The low half has 0x208 = 520 counts, or 65 W, and the high half 0x6D8 = 1752 counts, or
        // 219 W, with the enable and clamp flags set in both. The call below puts the same two
        // figures into the processor description, where they are in whole watts.
        p["msrs"][Hex(kMsrPackagePowerLimit, 8)] = Hex(0x000186D800018208ull, 16);
        SetProcessorDescription(p, {{"12", 65}, {"14", 219}});
    } else if (name == "power-saving-on") {
        p["description"] = "The firmware persisted the power-saving mode (PowerSavingMode 1)";
        SetProcessorDescription(p, {{"19", 1}});
    } else if (name == "global-lock-disabled") {
        p["description"] = "The firmware never sets GBL_EN";
        // Leaves the power button's enable bit set, so the board differs from the default in the
        // global lock bit alone.
        p["pm1"]["enable"] = Hex(kPm1EnPwrbtnEn, 4);
    } else if (name == "no-qfbk") {
        p["description"] = "The DSDT does not name QFBK: the update library allocates its buffers";
        // The default JSON has no "flash" member, so this assignment creates the object with the
        // one key in it. The other flash variants do the same.
        p["flash"]["qfbk"] = false;
    } else if (name == "no-qvbk") {
        p["description"] =
            "The DSDT does not name QVBK: the variable service buffers are allocated";
        p["flash"]["qvbk"] = false;
    } else if (name == "secure-flash-refuses") {
        p["description"] = "The secure-flash service refuses every capsule";
        p["flash"]["secureFlash"] = "refuse";
    } else if (name == "secure-flash-unavailable") {
        p["description"] = "The secure-flash service reports itself unavailable";
        p["flash"]["secureFlash"] = "unavailable";
    } else if (name == "chassis-fan-2-absent") {
        p["description"] = "No fan on the chassis fan 2 header; the firmware marks it absent";
        // The fan is missing in two places: the thermal model has none on the header, and the
        // status variable below tells the same to software that reads it.
        p["cooling"]["fans"]["chassis2"]["present"] = false;
        for (Json& v : p["variables"]) {
            if (v["name"] == "XeloHwmDeviceStatus") {
                // Assigns the whole member, which is possible because the default entry has no
                // "bytes". The other status bytes keep the filler value 1.
                v["bytes"] = {{"22", 2}};
            }
        }
    } else if (name == "fan-low-limits") {
        p["description"] = "Fan speed low limits: CPU none, SYS 500 rpm, AUX1 1000 rpm";
        for (Json& v : p["variables"]) {
            if (v["name"] == "XeloWispSetupData") {
                // A limit value n above 0 stands for (n + 1) * 100 rpm: the default's 2 is 300
                // rpm, 4 is 500 and 9 is 1000. A value of 0 means no limit.
                v["bytes"]["7"] = 0;
                v["bytes"]["35"] = 4;
                v["bytes"]["63"] = 9;
            }
        }
    } else {
        // An unknown name is an error and does not fall back to the default board, which by this
        // point already carries the requested name and would pass for the variant.
        throw ProfileError("unknown board variant \"" + name + "\"");
    }
    return p;
}

namespace {

// Limits on a board file: a saved board is a few hundred KiB and a dozen levels deep, so these
// only refuse files that are not board profiles before they can exhaust memory or the stack.
constexpr std::uintmax_t kMaxProfileFileBytes = 64u << 20;
// Handed to ParseProfileText, so the nesting is limited while the text is being parsed and not
// after a deep structure has been built.
constexpr int kMaxProfileDepth = 32;

}  // namespace

// Reads a board file and returns its JSON, not the parsed profile. Failures to open, parse or
// check the file are thrown as ProfileError with the path in the message, which is what
// FirstUseBoard prints before it ends the process.
Json Board::LoadProfileFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw ProfileError("cannot read board profile " + path + ": " + std::strerror(errno));
    }
    // The size is checked before the contents are read into memory. The overload with an error
    // code does not throw; when no size can be determined the limit is skipped and reading goes
    // on, so the size test is a shortcut and not a condition for loading.
    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(path, sizeError);
    if (!sizeError && size > kMaxProfileFileBytes) {
        throw ProfileError("board profile " + path + " is larger than " +
                           std::to_string(kMaxProfileFileBytes >> 20) + " MiB");
    }
    std::stringstream text;
    text << file.rdbuf();
    Json json;
    try {
        json = ParseProfileText(text.str(), kMaxProfileDepth);
    } catch (const ProfileTextError& e) {
        // Every JSON fault, a number out of range such as 1e400 included, is the file's fault.
        throw ProfileError("board profile " + path + " is not valid JSON: " + e.what());
    } catch (const ProfileError& e) {
        throw ProfileError("board profile " + path + ": " + e.what());
    }
    // Run for its checks alone, and the result is discarded. Schema errors such as an unknown key
    // thus appear while the file name is still at hand, and the caller gets JSON that has already
    // been parsed once without an error.
    try {
        ParseProfile(json);
    } catch (const ProfileError& e) {
        throw ProfileError("board profile " + path + ": " + e.what());
    }
    return json;
}

}  // namespace vboard

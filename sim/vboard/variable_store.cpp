// Variable storage and GUID text form.
#include "sim/vboard/variable_store.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace vboard {

// Comparing raw memory relies on Guid having no padding bytes.
bool SameGuid(const Guid& a, const Guid& b) {
    return std::memcmp(&a, &b, sizeof(Guid)) == 0;
}

Guid ParseGuid(const std::string& text) {
    std::string body = text;
    // 38 is the 36-character form plus two braces; a single brace is left in and fails the length
    // check below.
    if (body.size() == 38 && body.front() == '{' && body.back() == '}') {
        body = body.substr(1, 36);
    }
    unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
    char tail = 0;
    // tail should stay unfilled: text left after the last field raises n to 12, and a field that
    // fails to parse leaves it below 11.
    const int n = std::sscanf(body.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &d1, &d2,
                              &d3, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &tail);
    if (body.size() != 36 || n != 11) {
        throw std::invalid_argument("\"" + text + "\" is not a GUID");
    }
    Guid guid{d1, uint16_t(d2), uint16_t(d3), {}};
    for (int i = 0; i < 8; ++i) {
        guid.data4[i] = uint8_t(b[i]);
    }
    return guid;
}

std::string FormatGuid(const Guid& g) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  unsigned(g.data1), unsigned(g.data2), unsigned(g.data3), g.data4[0], g.data4[1],
                  g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
    return text;
}

// Name and GUID must both match, so one name may exist under several GUIDs.
const Variable* VariableStore::Find(const std::string& name, const Guid& guid) const {
    for (const auto& v : variables_) {
        if (v.name == name && SameGuid(v.guid, guid)) {
            return &v;
        }
    }
    return nullptr;
}

// as_const picks the const overload; without it this would call itself forever.
Variable* VariableStore::Find(const std::string& name, const Guid& guid) {
    return const_cast<Variable*>(std::as_const(*this).Find(name, guid));
}

// Replacing keeps the variable's place in the order. Appending may reallocate the vector, which
// invalidates pointers Find returned earlier.
void VariableStore::Set(const std::string& name, const Guid& guid, std::vector<uint8_t> bytes) {
    if (Variable* v = Find(name, guid)) {
        v->bytes = std::move(bytes);
        return;
    }
    variables_.push_back(Variable{name, guid, std::move(bytes)});
}

}  // namespace vboard

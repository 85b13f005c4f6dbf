// The firmware's variable store: name and vendor GUID to the variable's bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/guid.h"

namespace vboard {

struct Variable {
    std::string name;  // UTF-8
    Guid guid;
    std::vector<uint8_t> bytes;
};

bool SameGuid(const Guid& a, const Guid& b);
// "{EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9}", braces optional; throws std::invalid_argument.
Guid ParseGuid(const std::string& text);
std::string FormatGuid(const Guid& guid);

class VariableStore {
public:
    Variable* Find(const std::string& name, const Guid& guid);
    const Variable* Find(const std::string& name, const Guid& guid) const;
    void Set(const std::string& name, const Guid& guid, std::vector<uint8_t> bytes);
    const std::vector<Variable>& All() const { return variables_; }

private:
    std::vector<Variable> variables_;  // in the order they were created
};

}  // namespace vboard

// MSR storage and dispatch to attached handlers.
#include "sim/vboard/msr_file.h"

namespace vboard {

uint64_t MsrFile::Read(uint32_t index) const {
    if (auto h = handlers_.find(index); h != handlers_.end() && h->second.read) {
        return h->second.read();
    }
    // No processor model yet: a register that nothing stored reads 0.
    auto it = values_.find(index);
    return it != values_.end() ? it->second : 0;
}

bool MsrFile::WriteFaults(uint32_t index, uint64_t value) const {
    auto h = handlers_.find(index);
    if (h == handlers_.end()) {
        return false;
    }
    return !h->second.write || (h->second.accepts && !h->second.accepts(value));
}

void MsrFile::Write(uint32_t index, uint64_t value) {
    if (auto h = handlers_.find(index); h != handlers_.end()) {
        if (h->second.write) {
            h->second.write(value);
        }
        return;  // a read-only register keeps its value
    }
    values_[index] = value;
}

}  // namespace vboard

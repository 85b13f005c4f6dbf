// The processor's model-specific registers: plain stored values, or a handler where a model
// of the hardware behind the register answers.
#pragma once
#include <cstdint>
#include <functional>
#include <map>

namespace vboard {

class MsrFile {
public:
    struct Handler {
        std::function<uint64_t()> read;
        std::function<void(uint64_t)> write;              // null: a read-only register
        std::function<bool(uint64_t)> accepts = nullptr;  // null: every value; false faults
    };
    void Attach(uint32_t index, Handler handler) { handlers_[index] = std::move(handler); }
    uint64_t Read(uint32_t index) const;
    void Write(uint32_t index, uint64_t value);
    // True when the processor refuses this write with a fault (#GP): a read-only register, or
    // a value the register's handler does not accept.
    bool WriteFaults(uint32_t index, uint64_t value) const;
    // Stored values (registers without a handler), for saving the board.
    const std::map<uint32_t, uint64_t>& Stored() const { return values_; }

private:
    std::map<uint32_t, uint64_t> values_;
    std::map<uint32_t, Handler> handlers_;
};

}  // namespace vboard

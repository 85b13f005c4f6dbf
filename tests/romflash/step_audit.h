// The checks of the step records the update library hands to the tool's callback: each
// record's data buffer, command and checksum, the begin call's record first and the end
// call's last, erase and write records against the service calls that followed, and
// FWXP_block_count going down by one per block to 0.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/vboard/flash_board.h"

namespace romflash_test {

struct StepEntry {
    vboard::StepRecordSeen record;
    uint32_t count;  // FWXP_block_count as the callback saw it
};

struct StepExpectations {
    uint32_t start = 0;       // the block count the check left
    uintptr_t callback = 0;   // the callback value the calls were given
    uint32_t dataBuffer = 0;  // the flash data buffer's address; 0: the same in every record
    // The erase and write calls the service saw during the update; null when unknown.
    const std::vector<vboard::FlashServiceCall>* served = nullptr;
};

// One line per problem; empty when the records are sound. The count may go up by one only
// where a block is retried (an erase of the block whose write came just before).
std::vector<std::string> StepProblems(const std::vector<StepEntry>& entries,
                                      const StepExpectations& expect);

}  // namespace romflash_test

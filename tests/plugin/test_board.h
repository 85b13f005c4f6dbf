// Board set-up shared by the plug-in tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/framework/variable_items.h"
#include "sim/vboard/board.h"
#include "sim/vboard/variable_guids.h"
#include "sim/vboard/variable_store.h"

namespace testboard {

// The board's variable GUIDs.
inline const Guid kSetupGuid = vboard::ParseGuid(vboard::variable_guids::kSetupGuid);
inline const Guid kCpuSetupGuid = vboard::ParseGuid(vboard::variable_guids::kCpuSetupGuid);
inline const Guid kOcmrGuid = vboard::ParseGuid(vboard::variable_guids::kOcmrGuid);
inline const Guid kGlobalVariableGuid =
    vboard::ParseGuid(vboard::variable_guids::kGlobalVariableGuid);

// Returned by value, so a test can edit its own copy, for example to add faults, before building a
// board from it.
inline nlohmann::ordered_json Default() {
    return vboard::Board::DefaultProfile();
}
inline nlohmann::ordered_json Variant(const std::string& name) {
    return vboard::Board::VariantProfile(name);
}

// Reads the whole variable, changes one byte and writes it back, so the variable must already
// exist and hold the offset; it is never grown. A failed ASSERT leaves only this helper: the
// variable stays as it was and the calling test runs on.
inline void SetVariableByte(vboard::Board& board, const std::string& name, const Guid& guid,
                            uint32_t offset, uint8_t value) {
    auto bytes = board.Variable(name, guid);
    ASSERT_TRUE(bytes.has_value()) << name;
    ASSERT_LT(offset, bytes->size()) << name;
    (*bytes)[offset] = value;
    board.SetVariable(name, guid, *bytes);
}

// Uses EXPECT because ASSERT cannot return from a function with a result. A missing variable or an
// offset past its end records a failure and yields 0, so a 0 alone does not prove the byte was
// stored.
inline uint8_t VariableByte(const vboard::Board& board, const std::string& name, const Guid& guid,
                            uint32_t offset) {
    auto bytes = board.Variable(name, guid);
    EXPECT_TRUE(bytes.has_value() && offset < bytes->size()) << name;
    return bytes && offset < bytes->size() ? (*bytes)[offset] : 0;
}

// Copies the records with the set command, 0x80000007, in log order; other requests are skipped.
inline std::vector<vboard::MailboxRecord> Sets(const vboard::Board& board) {
    std::vector<vboard::MailboxRecord> sets;
    for (const auto& r : board.MailboxLog()) {
        if (r.command == 0x80000007) {
            sets.push_back(r);
        }
    }
    return sets;
}

constexpr uint32_t kFastBoot = 0x10080003;
constexpr uint32_t kBootModeAfterG3 = 0x10080004;
constexpr uint32_t kEnterSetup = 0x10070002;
constexpr uint32_t kGlimWdl = 0x13060056;
constexpr uint32_t kS0Switch = 0x13060040;
constexpr uint32_t kS5Switch = 0x13060044;

}  // namespace testboard

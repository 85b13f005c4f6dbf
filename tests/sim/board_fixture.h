// A freshly created and installed board per test, and the access sequences the product uses,
// made through the stand-ins' exported functions.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/kvio.h"
#include "platform/mailbox_request.h"
#include "platform/os.h"
#include "sim/vboard/board.h"
#include "sim/vboard/variable_mailbox.h"
#include "sim/vboard/variable_store.h"

namespace simtest {

namespace mailbox_hw = vboard::mailbox_hw;

// Inline gives all files that include this header the same object, parsed once during static
// initialisation.
inline const Guid kSetupGuid = vboard::ParseGuid("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
inline const Guid kGlobalGuid = vboard::ParseGuid("8BE4DF61-93CA-11D2-AA0D-00E098032B8C");

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override { Use(vboard::Board::DefaultProfile()); }
    // Uninstalls the board so that the exported functions do not reach it after its test has
    // ended.
    void TearDown() override { vboard::Install(nullptr); }

    // May be called again within a test. The new board replaces the old one completely, so its
    // clock, logs and faults come from the given profile.
    void Use(const nlohmann::ordered_json& profile) {
        board_ = vboard::Board::Create(profile);
        vboard::Install(board_);
    }
    void UseVariant(const std::string& name) { Use(vboard::Board::VariantProfile(name)); }

    // Copies n bytes of physical memory the way the product does: map, copy, unmap.
    std::vector<uint8_t> ReadMapped(uint64_t address, uint32_t n) {
        uintptr_t handle = 0;
        auto* p = static_cast<uint8_t*>(MapPhysToLin(uintptr_t(address), n, &handle));
        // ASSERT_NE works only in functions that return void, so a failure is recorded here and
        // the empty result returned below.
        EXPECT_NE(p, nullptr) << std::hex << address;
        if (p == nullptr) {
            return {};
        }
        // The copy has to be made before the unmap, after which p must not be used.
        std::vector<uint8_t> bytes(p, p + n);
        UnmapPhysicalMemory(handle, p);
        return bytes;
    }
    void WriteMapped(uint64_t address, const void* data, uint32_t n) {
        uintptr_t handle = 0;
        void* p = MapPhysToLin(uintptr_t(address), n, &handle);
        // This ends only the helper; the calling test goes on after the recorded failure.
        ASSERT_NE(p, nullptr);
        std::memcpy(p, data, n);
        UnmapPhysicalMemory(handle, p);
    }
    uint32_t Read32(uint64_t address) {
        uint32_t v = 0;
        const auto bytes = ReadMapped(address, 4);
        // Copying bytes.size() bytes makes a failed mapping read as 0.
        std::memcpy(&v, bytes.data(), bytes.size());
        return v;
    }
    // 4 KiB page mapping with one dword read inside, as the physical-register primitives do.
    uint32_t ReadPage32(uint64_t address) {
        // The address is split into page and offset: 0x12345678 maps 0x12345000 and reads at
        // 0x678. The dword must not cross the page, so the offset may be at most 0xFFC.
        const auto page = ReadMapped(address & ~uint64_t(0xFFF), 0x1000);
        uint32_t v = 0;
        std::memcpy(&v, page.data() + (address & 0xFFF), 4);
        return v;
    }
    static uint32_t In(uint16_t port, uint32_t width) {
        uint32_t v = 0xDEADBEEF;
        GetPortVal(port, &v, width);
        return v;
    }
    static void Out8(uint16_t port, uint8_t value) { SetPortVal(port, value, 1); }

    std::shared_ptr<vboard::Board> board_;
};

inline mailbox::Request MakeRequest(uint32_t command, const std::string& name, const Guid& guid,
                                    uint32_t offset, uint32_t size, uint32_t data) {
    mailbox::Request r{};
    r.fieldOffset = offset;
    r.fieldSize = size;
    r.fieldData = data;
    r.command = command;
    r.vendorGuid = guid;
    for (size_t i = 0; i < name.size(); ++i) {
        // Going through uint8_t stops sign extension where char is signed: 0xE9 becomes 0x00E9,
        // not 0xFFE9. The zeroed request ends the name as long as it is shorter than the array.
        r.varName[i] = uint16_t(uint8_t(name[i]));
    }
    return r;
}

}  // namespace simtest

// The variable mailbox request record and its failure paths.
#include "platform/mailbox.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/acpi.h"
#include "platform/acpi_layout.h"
#include "platform/mailbox_request.h"
#include "sim/vboard/acpi_contract.h"
#include "tests/support/scenario.h"

namespace {

using scenario::WithBoard;
using vboard::Board;
using vboard::OpKind;
namespace acpi_hw = vboard::acpi_hw;

constexpr Guid kSetupGuid = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
const uint16_t kSetup[] = {'S', 'e', 't', 'u', 'p', 0};

TEST(Mailbox, GetRequestMatchesTheRecordByteForByte) {
    WithBoard(Board::DefaultProfile(), [](Board& board) {
        board.LiveFaults().smiUnhandled = true;  // the buffer then keeps the request as sent
        GetFirmwareVariable(kSetup, &kSetupGuid, 83, 1);
        std::vector<uint8_t> sent(sizeof(mailbox::Request));
        board.ReadPhys(board.RambAddress(), sent.data(), sent.size());
        // Integers are little-endian: offset 83 is 0x53 in the first dword, the width 1 follows,
        // and 06 00 00 80 reads as 0x80000006. The GUID's first three fields are stored low byte
        // first as well, 0xEC87D643 giving 43 D6 87 EC, while its last eight bytes keep their
        // order.
        std::vector<uint8_t> expected = {0x53, 0,    0,    0,    1,    0,    0,    0,
                                         0,    0,    0,    0,    0x06, 0,    0,    0x80,
                                         0x43, 0xD6, 0x87, 0xEC, 0xA4, 0xEB, 0xB5, 0x4B,
                                         0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9};
        // The name follows as 16-bit units, low byte first, and zeros fill the rest of the record,
        // which also terminates it.
        for (char c : std::string("Setup")) {
            expected.push_back(uint8_t(c));
            expected.push_back(0);
        }
        expected.resize(sizeof(mailbox::Request), 0);
        EXPECT_EQ(sent, expected);
        EXPECT_EQ(board.Count(OpKind::Smi), 1u);
    });
}

// A width of 1 does not narrow the result: the bytes at 83 to 86 come back as one little-endian
// dword, with the requested 0x01 lowest.
TEST(Mailbox, GetReturnsTheFirmwaresWholeDword) {
    WithBoard(Board::DefaultProfile(), [](Board& board) {
        auto setup = board.Variable("Setup", kSetupGuid).value();
        setup[83] = 0x01;
        setup[84] = 0x22;
        setup[85] = 0x33;
        setup[86] = 0x44;
        board.SetVariable("Setup", kSetupGuid, setup);
        const VariableTransfer read = GetFirmwareVariable(kSetup, &kSetupGuid, 83, 1);
        EXPECT_TRUE(read.transferred);
        EXPECT_EQ(read.value, 0x44332201u) << "masking is the caller's job";
    });
}

TEST(Mailbox, SetStoresTheFieldThroughTheSmiPort) {
    WithBoard(Board::DefaultProfile(), [](Board& board) {
        // 0xBEEF with width 2 lands low byte first: 0xEF at 83, 0xBE at 84.
        EXPECT_TRUE(SetFirmwareVariable(kSetup, &kSetupGuid, 83, 2, 0xBEEF));
        const auto setup = board.Variable("Setup", kSetupGuid).value();
        EXPECT_EQ(setup[83], 0xEF);
        EXPECT_EQ(setup[84], 0xBE);
        bool smiOnPort = false;
        for (const auto& e : board.Log()) {
            // One matching entry is enough; the OR keeps it through later entries that do not
            // match.
            smiOnPort |=
                e.kind == OpKind::Smi && e.address == board.SmiCommandPort() && e.value == 0x90;
        }
        EXPECT_TRUE(smiOnPort);
    });
}

// The second pass shows that a failed lookup is not remembered. With no buffer there is nowhere to
// put a request, so the SMI port must stay unwritten.
TEST(Mailbox, MissingRambRaisesNoSmiAndSearchesAgain) {
    WithBoard(Board::VariantProfile("no-ramb"), [](Board& board) {
        for (int call = 1; call <= 2; ++call) {
            const VariableTransfer read = GetFirmwareVariable(kSetup, &kSetupGuid, 2, 1);
            EXPECT_FALSE(read.transferred);
            EXPECT_EQ(read.value, 0u);
            EXPECT_EQ(LocateMailbox(), kMailboxNotFound);
        }
        EXPECT_FALSE(SetFirmwareVariable(kSetup, &kSetupGuid, 2, 1, 1));
        EXPECT_EQ(board.Count(OpKind::PortWrite), 0u);
        EXPECT_EQ(board.Count(OpKind::Smi), 0u);
        // Every lookup mapped the whole DSDT again: a get looks twice (write, then read back),
        // so two gets, two direct lookups and one set make seven.
        const uint32_t fadt = FindAcpiTable(acpi_hw::kSigFadt);
        uint32_t dsdt = 0;
        uint32_t dsdtLength = 0;
        board.ReadPhys(fadt + offsetof(acpi::Fadt, dsdt), &dsdt, 4);
        board.ReadPhys(dsdt + offsetof(acpi::TableHeader, length), &dsdtLength, 4);
        size_t dsdtMaps = 0;
        for (const auto& e : board.Log()) {
            // Matching the full length sets these maps apart from shorter ones at the same
            // address, such as a map of the header alone.
            dsdtMaps += e.kind == OpKind::Map && e.address == dsdt && e.width == dsdtLength;
        }
        EXPECT_EQ(dsdtMaps, 7u);
    });
}

// The limit counts units with the terminator: kNameUnits is 120, so 119 characters pass.
// Overwriting the terminator and appending a new one gives 120 characters in 121 units, which both
// calls refuse before raising an SMI; the count of 1 comes from the accepted get.
TEST(Mailbox, NameWithoutRoomForItsTerminatorIsRefused) {
    WithBoard(Board::DefaultProfile(), [](Board& board) {
        std::vector<uint16_t> name(mailbox::kNameUnits, 'A');
        name.back() = 0;  // 119 characters: fits with its terminator
        EXPECT_TRUE(GetFirmwareVariable(name.data(), &kSetupGuid, 0, 1).transferred);
        name.back() = 'A';
        name.push_back(0);  // 120 characters
        EXPECT_FALSE(GetFirmwareVariable(name.data(), &kSetupGuid, 0, 1).transferred);
        EXPECT_FALSE(SetFirmwareVariable(name.data(), &kSetupGuid, 0, 1, 1));
        EXPECT_EQ(board.Count(OpKind::Smi), 1u);
    });
}

}  // namespace

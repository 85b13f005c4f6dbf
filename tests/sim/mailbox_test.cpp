// The firmware's variable mailbox: a request written into the RAMB buffer, SMI 0x90 on the
// FADT's command port, the answer read back, as the product does it.
#include "tests/sim/board_fixture.h"

namespace simtest {
namespace {

using mailbox_hw::kCommandGet;
using mailbox_hw::kCommandSet;
using vboard::OpKind;

// Exercises a request/answer exchange through shared memory. Run copies a request into the RAMB
// buffer, raises the SMI with a port write, then reads the same bytes back as the answer. Since
// the answer overwrites the request in place, an unserved request comes back with its own
// fieldData, which the failure tests detect by planting 0x5A5A5A5A. Results are then checked
// against the variable store through SetupBytes and against the board's logs.
class MailboxTest : public BoardTest {
protected:
    mailbox::Request Run(const mailbox::Request& request) {
        const uint64_t ramb = board_->RambAddress();
        WriteMapped(ramb, &request, sizeof request);
        // The request has to be in the buffer before this write, because the write itself triggers
        // the service.
        SetPortVal(board_->SmiCommandPort(), mailbox_hw::kSmiValue, 1);
        mailbox::Request answer{};
        const auto bytes = ReadMapped(ramb, sizeof answer);
        std::memcpy(&answer, bytes.data(), sizeof answer);
        return answer;
    }
    // Returns a copy, so a snapshot taken before a request stays valid for comparison afterwards.
    // The board must hold a Setup variable, as the result is dereferenced unchecked.
    std::vector<uint8_t> SetupBytes() { return *board_->Variable("Setup", kSetupGuid); }
};

TEST_F(MailboxTest, GetAnswersTheWholeDwordAtTheFieldOffset) {
    const auto setup = SetupBytes();
    // One byte is requested, yet the answer carries bytes 83 to 86, with byte 83 in the low eight
    // bits.
    const auto answer = Run(MakeRequest(kCommandGet, "Setup", kSetupGuid, 83, 1, 0));
    uint32_t expected = 0;
    std::memcpy(&expected, setup.data() + 83, 4);
    EXPECT_EQ(answer.fieldData, expected);
    EXPECT_EQ(answer.fieldData & 0xFF, 1u);
    // Holds only while at least one of bytes 84 to 86 in the board's Setup is nonzero.
    EXPECT_NE(answer.fieldData >> 8, 0u) << "neighbouring bytes show in the upper bits";

    const auto records = board_->MailboxLog();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].command, kCommandGet);
    EXPECT_EQ(records[0].name, "Setup");
    EXPECT_EQ(records[0].offset, 83u);
    EXPECT_EQ(records[0].size, 1u);
    EXPECT_TRUE(records[0].known);

    const auto log = board_->Log();
    const auto smi =
        std::find_if(log.begin(), log.end(), [](const auto& e) { return e.kind == OpKind::Smi; });
    ASSERT_NE(smi, log.end());
    EXPECT_EQ(smi->address, 0xB2u);
    EXPECT_EQ(smi->value, 0x90u);
    // The write to the command port is counted as an SMI and not a second time as a plain port
    // write.
    EXPECT_EQ(board_->Count(OpKind::Smi), 1u);
    EXPECT_EQ(board_->Count(OpKind::PortWrite), 0u);
}

TEST_F(MailboxTest, GetNearTheEndReadsZerosPastIt) {
    board_->SetVariable("OsIndications", kGlobalGuid, {1, 2, 3, 4, 5, 6, 7, 8});
    // Offset 6 of 8 leaves bytes 7 and 8; the two bytes past the end read as zero, giving
    // 0x00000807.
    const auto answer = Run(MakeRequest(kCommandGet, "OsIndications", kGlobalGuid, 6, 2, 0));
    EXPECT_EQ(answer.fieldData, 0x0807u);
}

struct SetCase {
    uint32_t size;
    uint32_t data;
    std::vector<uint8_t> expected;  // bytes 100..104 afterwards
};

void PrintTo(const SetCase& c, std::ostream* os) {
    *os << "size " << c.size;
}

class MailboxSetTest : public MailboxTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(MailboxSetTest, SetStoresTheLowBytesOfTheField) {
    const SetCase& c = GetParam();
    std::vector<uint8_t> setup = SetupBytes();
    // Fills five bytes, one more than the widest field, so a store that is too wide shows. Size 2
    // with 0x44332211 must leave 11 22 CC CC CC.
    std::fill(setup.begin() + 100, setup.begin() + 105, 0xCC);
    board_->SetVariable("Setup", kSetupGuid, setup);
    Run(MakeRequest(kCommandSet, "Setup", kSetupGuid, 100, c.size, c.data));
    const auto after = SetupBytes();
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + 100, after.begin() + 105), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MailboxSetTest,
                         ::testing::Values(SetCase{1, 0x44332211, {0x11, 0xCC, 0xCC, 0xCC, 0xCC}},
                                           SetCase{2, 0x44332211, {0x11, 0x22, 0xCC, 0xCC, 0xCC}},
                                           SetCase{4, 0x44332211, {0x11, 0x22, 0x33, 0x44, 0xCC}}));

struct UnknownCase {
    const char* what;
    const char* name;
    bool setupGuid;
    uint32_t offset;
    uint32_t size;
};

void PrintTo(const UnknownCase& c, std::ostream* os) {
    *os << c.what;
}

class MailboxUnknownTest : public MailboxTest, public ::testing::WithParamInterface<UnknownCase> {};

TEST_P(MailboxUnknownTest, LeavesTheRecordAndTheStoreUntouched) {
    const UnknownCase& c = GetParam();
    const Guid guid = c.setupGuid ? kSetupGuid : kGlobalGuid;
    const auto before = SetupBytes();
    // The preset fieldData acts as a marker: any answer written by the service would replace it.
    const auto got = Run(MakeRequest(kCommandGet, c.name, guid, c.offset, c.size, 0x5A5A5A5A));
    EXPECT_EQ(got.fieldData, 0x5A5A5A5Au) << c.what;
    Run(MakeRequest(kCommandSet, c.name, guid, c.offset, c.size, 0x01010101));
    EXPECT_EQ(SetupBytes(), before) << c.what;
    const auto records = board_->MailboxLog();
    ASSERT_EQ(records.size(), 2u);
    // Rejected requests are still logged, the get first and the set second, but marked as not
    // known.
    EXPECT_FALSE(records[0].known);
    EXPECT_FALSE(records[1].known);
}

// The offsets fit a 4096-byte Setup: 4095 + 2 ends at 4097, one byte too far, so the whole field
// is refused rather than padded with zeros.
INSTANTIATE_TEST_SUITE_P(
    Requests, MailboxUnknownTest,
    ::testing::Values(UnknownCase{"unknown name", "Setupx", true, 0, 1},
                      UnknownCase{"name under another GUID", "Setup", false, 0, 1},
                      UnknownCase{"offset past the end", "Setup", true, 4096, 1},
                      UnknownCase{"field crossing the end", "Setup", true, 4095, 2},
                      UnknownCase{"size 0", "Setup", true, 10, 0}));

TEST_F(MailboxTest, UnhandledSmiServesNothing) {
    board_->LiveFaults().smiUnhandled = true;
    const auto answer = Run(MakeRequest(kCommandGet, "Setup", kSetupGuid, 83, 1, 0x5A5A5A5A));
    EXPECT_EQ(answer.fieldData, 0x5A5A5A5Au);
    EXPECT_TRUE(board_->MailboxLog().empty());
    EXPECT_EQ(board_->Count(OpKind::Smi), 1u) << "the SMI itself is still raised";
}

TEST_F(MailboxTest, OtherSmiValuesAreRaisedWithoutTheMailboxService) {
    // The request is a valid one, so an empty mailbox log can be put down to the SMI value alone.
    // Run is not used because it raises kSmiValue.
    const auto request = MakeRequest(kCommandGet, "Setup", kSetupGuid, 83, 1, 0);
    WriteMapped(board_->RambAddress(), &request, sizeof request);
    SetPortVal(0xB2, 0x91, 1);
    EXPECT_TRUE(board_->MailboxLog().empty());
    EXPECT_EQ(board_->Count(OpKind::Smi), 1u);
    EXPECT_EQ(In(0xB2, 1), 0x91u) << "APM_CNT reads back the last SMI value";
}

}  // namespace
}  // namespace simtest

// Faults a profile can give the board so that error paths of the libraries show: MSR writes the
// processor refuses, mappings refused on their Nth use, a Windows-like Sleep granularity, and
// stale RSDP candidates in the BIOS area.
#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "platform/os.h"
#include "tests/sim/board_fixture.h"

namespace simtest {
namespace {

using vboard::Board;
using vboard::OpKind;

using BoardFaultTest = BoardTest;

// A refused write answers 0, leaves the register as it was and still enters the log, with result
// -1. Reads of the same MSR and writes to an MSR that is not listed must be untouched by the
// fault.
TEST_F(BoardFaultTest, ListedMsrWritesFaultAndKeepTheValue) {
    auto profile = Board::DefaultProfile();
    profile["faults"]["msrWriteFaults"] = {"0x610"};
    Use(profile);
    const uint64_t before = board_->Msr(0x610);
    // Flipping the low 15 bits gives a value that surely differs from the current one, so a write
    // that slipped through would show in the register.
    uint64_t value = before ^ 0x7FFF;
    EXPECT_EQ(KVIO_WriteMSR(0x610, &value), 0);
    EXPECT_EQ(board_->Msr(0x610), before);
    uint64_t read = 0;
    ASSERT_NE(KVIO_ReadMSR(0x610, &read), 0) << "reads still work";
    EXPECT_EQ(read, before);
    // The write has to be the first entry, so neither setting up the board nor looking at it
    // through Msr() may log anything before it.
    const auto log = board_->Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().kind, OpKind::MsrWrite);
    EXPECT_EQ(log.front().result, -1);

    uint64_t other = 0x640A00;
    EXPECT_NE(KVIO_WriteMSR(0x1A2, &other), 0) << "an MSR not listed takes its write";
    EXPECT_EQ(board_->Msr(0x1A2), other);
    // The saved form pads the address to eight hex digits, so the profile's "0x610" comes back as
    // "0x00000610".
    EXPECT_EQ(board_->SaveState()["faults"]["msrWriteFaults"],
              nlohmann::ordered_json({"0x00000610"}));
}

// The first afterMaps mappings of the range succeed, the next refusals fail, and later ones
// succeed again; without a refusals value the range stays refused for good. With {1, 2} five
// attempts give one o, two x and two o.
struct CountedRefusal {
    uint32_t afterMaps;
    std::optional<uint32_t> refusals;
    const char* pattern;  // outcome of five mappings of the range: o mapped, x refused
};

class RefusedMapCountTest : public BoardTest,
                            public ::testing::WithParamInterface<CountedRefusal> {};

TEST_P(RefusedMapCountTest, MappingsCountAgainstTheRange) {
    constexpr uint64_t kBase = 0x7AE00000;
    // The fault is set on the running board, so the count starts at the first mapping in the loop
    // below.
    board_->LiveFaults().refusedMaps = {
        {kBase + 0x1000, kBase + 0x2000, GetParam().afterMaps, GetParam().refusals}};
    std::string seen;
    for (int i = 0; i < 5; ++i) {
        // A mapping beside the range neither fails nor counts.
        uintptr_t handle = 0;
        // This mapping ends at kBase + 0xFFF, right where the refused range begins. If it counted,
        // the case {1, nullopt} would use up its one success here and not on the overlapping
        // mapping.
        void* beside = MapPhysToLin(uintptr_t(kBase), 0x1000, &handle);
        ASSERT_NE(beside, nullptr);
        UnmapPhysicalMemory(handle, beside);

        // The mapping runs from 0x7AE00FF0 to 0x7AE0100F, so only its last 16 bytes lie in the
        // range. A partial overlap is enough to count and to be refused.
        void* p = MapPhysToLin(uintptr_t(kBase + 0xFF0), 0x20, &handle);  // overlaps the start
        seen += p != nullptr ? 'o' : 'x';
        if (p != nullptr) {
            UnmapPhysicalMemory(handle, p);
        } else {
            // The same variable was just passed to the mapping beside the range; a refusal has to
            // leave it at zero.
            EXPECT_EQ(handle, 0u);
        }
    }
    EXPECT_EQ(seen, GetParam().pattern);
    // Refused mappings must not be counted as open ones.
    EXPECT_EQ(board_->OpenMappings(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Counts, RefusedMapCountTest,
                         ::testing::Values(CountedRefusal{0, std::nullopt, "xxxxx"},
                                           CountedRefusal{1, std::nullopt, "oxxxx"},
                                           CountedRefusal{0, 1, "xoooo"},
                                           CountedRefusal{2, 1, "ooxoo"},
                                           CountedRefusal{1, 2, "oxxoo"}));

// The countdown is part of the saved state. One mapping is spent before the save, so the loaded
// board allows one more, refuses one and then works again.
TEST_F(BoardFaultTest, ASavedBoardKeepsWhatIsLeftOfARefusalCount) {
    auto profile = Board::DefaultProfile();
    // The outer braces make an array and the inner ones its single object, built from key and
    // value pairs.
    profile["faults"]["refusedMaps"] = {
        {{"begin", "0x7AE00000"}, {"end", "0x7AE01000"}, {"afterMaps", 2}, {"refusals", 1}}};
    Use(profile);
    uintptr_t handle = 0;
    void* p = MapPhysToLin(0x7AE00000, 4, &handle);
    ASSERT_NE(p, nullptr);
    UnmapPhysicalMemory(handle, p);

    const auto state = board_->SaveState();
    // Two successes were configured and one is used, which leaves 1; the saved value is the
    // remainder, not the original setting.
    EXPECT_EQ(state["faults"]["refusedMaps"][0]["afterMaps"], 1);
    Use(state);
    p = MapPhysToLin(0x7AE00000, 4, &handle);
    ASSERT_NE(p, nullptr) << "the second mapping of the two that succeed";
    UnmapPhysicalMemory(handle, p);
    EXPECT_EQ(MapPhysToLin(0x7AE00000, 4, &handle), nullptr);
    p = MapPhysToLin(0x7AE00000, 4, &handle);
    EXPECT_NE(p, nullptr) << "the one refusal is spent";
    UnmapPhysicalMemory(handle, p);
}

// A wait lasts ms * 1000 microseconds, rounded up to a multiple of granularityUs; a granularity of
// 0 means no rounding. For 16 ms at 15625 us, 16000 us needs two ticks and takes 31250 us.
struct SleepCase {
    uint32_t granularityUs;
    uint32_t ms;
    uint64_t expectedUs;
};

class SleepGranularityTest : public BoardTest, public ::testing::WithParamInterface<SleepCase> {};

TEST_P(SleepGranularityTest, SleepLastsWholeTicks) {
    auto profile = Board::DefaultProfile();
    profile["os"]["sleepGranularityUs"] = GetParam().granularityUs;
    Use(profile);
    const uint64_t start = board_->NowUs();
    Sleep(GetParam().ms);
    EXPECT_EQ(board_->NowUs() - start, GetParam().expectedUs);
}

// The cases sit on both sides of a tick boundary: 1000 ms is exactly 64 ticks of 15625 us and gets
// no extra one, while 1001 ms needs a 65th. A sleep of 0 takes no time at either granularity.
INSTANTIATE_TEST_SUITE_P(Durations, SleepGranularityTest,
                         ::testing::Values(SleepCase{0, 1, 1000}, SleepCase{0, 0, 0},
                                           SleepCase{15625, 1, 15625}, SleepCase{15625, 15, 15625},
                                           SleepCase{15625, 16, 31250}, SleepCase{15625, 0, 0},
                                           SleepCase{15625, 1000, 1000000},
                                           SleepCase{15625, 1001, 1015625},
                                           SleepCase{10000, 3, 10000}));

// The clock has to keep its microseconds between the two sleeps. Rounding each 15625 us sleep to
// whole milliseconds first would add up to 30 or 32 instead of 31.
TEST_F(BoardFaultTest, WindowsSleepVariantKeepsTheTickCountInMilliseconds) {
    UseVariant("windows-sleep");
    const uint32_t start = GetTickCount();
    Sleep(1);
    Sleep(1);
    // Two ticks of 15.625 ms plus the tick-count steps: 31 ms, not 2 and not 32.
    EXPECT_EQ(GetTickCount() - start, 31u);
}

TEST_F(BoardFaultTest, TickCountWrapsAfter2To32Milliseconds) {
    auto profile = Board::DefaultProfile();
    // The cast makes the shift 64 bits wide; shifting a 32-bit value by 32 is undefined. The
    // result divided by 1000 is 4294967291, which is 0xFFFFFFFB.
    profile["clockUs"] = (uint64_t(1) << 32) * 1000 - 5000;  // 5 ms before the wrap
    Use(profile);
    const uint32_t before = GetTickCount();
    EXPECT_EQ(before, 0xFFFFFFFBu);
    Sleep(10);
    EXPECT_EQ(GetTickCount(), 5u);
    // Unsigned subtraction survives the wrap: 5 - 0xFFFFFFFB is 10 modulo 2^32. The cast keeps the
    // result in 32 bits.
    EXPECT_EQ(uint32_t(GetTickCount() - before), 10u);
}

// The RSDP candidates in the BIOS area, in search order.
struct Candidate {
    uint64_t address;
    uint8_t revision;
    uint32_t rsdt;
    uint8_t sum20;  // of the first 20 bytes
    uint8_t sum36;  // of 36 bytes (meaningful for revision 2)
};

class RsdpCandidateTest : public BoardTest {
protected:
    // Collects each signature between 0xE0000 and 0xFFFFF with its checksums but judges none of
    // them, so the tests can tell what a stricter or laxer reader would accept.
    std::vector<Candidate> Candidates() {
        const auto area = ReadMapped(0xE0000, 0x20000);
        std::vector<Candidate> found;
        const std::string sig = "RSD PTR ";
        // The step past each hit keeps the search from finding the same signature forever. Moving
        // by one byte also finds candidates that are not on a 16-byte boundary.
        for (auto it = area.begin();
             (it = std::search(it, area.end(), sig.begin(), sig.end())) != area.end(); ++it) {
            const size_t at = size_t(it - area.begin());
            // Byte 15 of the structure is the revision and bytes 16 to 19 hold the RSDT address.
            Candidate c{0xE0000 + at, area[at + 15], 0, 0, 0};
            std::memcpy(&c.rsdt, &area[at + 16], 4);
            c.sum20 = uint8_t(std::accumulate(it, it + 20, 0u));
            // A structure too close to the end for 36 bytes gets 0xFF, which is not zero and so
            // counts as a failed checksum.
            c.sum36 = at + 36 <= area.size() ? uint8_t(std::accumulate(it, it + 36, 0u)) : 0xFF;
            found.push_back(c);
        }
        return found;
    }
};

// The broken candidate has the lower address, so an upward search that stops at the first
// signature takes it, with an RSDT address that differs from the real one.
TEST_F(RsdpCandidateTest, BadChecksumCandidateLiesBeforeTheRealOne) {
    UseVariant("rsdp-bad-checksum-first");
    const auto c = Candidates();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].address, 0xF0010u);
    EXPECT_NE(c[0].sum20, 0) << "first checksum broken";
    EXPECT_NE(c[0].rsdt, c[1].rsdt) << "a reader that takes it goes astray";
    EXPECT_EQ(c[1].address, 0xF6A30u);
    EXPECT_EQ(c[1].sum20, 0);
    EXPECT_EQ(c[1].rsdt, 0x7AF00000u);
}

// A reader that sums only the first 20 bytes accepts this candidate; only one that also sums all
// 36 bytes for revision 2 moves on to the real structure.
TEST_F(RsdpCandidateTest, BadExtendedChecksumCandidatePassesOnlyTheFirstChecksum) {
    UseVariant("rsdp-bad-extended-checksum-first");
    const auto c = Candidates();
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].address, 0xF0010u);
    EXPECT_EQ(c[0].revision, 2);
    EXPECT_EQ(c[0].sum20, 0);
    EXPECT_NE(c[0].sum36, 0);
    EXPECT_EQ(Read32(c[0].address + 20), 36u) << "length field";
    EXPECT_NE(c[0].rsdt, c[1].rsdt);
    // The real structure has revision 0 here, so only its 20-byte checksum has a meaning.
    EXPECT_EQ(c[1].revision, 0);
    EXPECT_EQ(c[1].sum20, 0);
}

TEST_F(RsdpCandidateTest, RevisionTwoRsdpCarriesBothChecksums) {
    UseVariant("rsdp-revision-2");
    const auto c = Candidates();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].revision, 2);
    EXPECT_EQ(c[0].sum20, 0);
    // The first 20 bytes already sum to 0, so the other 16, which include the extended checksum,
    // must sum to 0 modulo 256 as well.
    EXPECT_EQ(c[0].sum36, 0);
    EXPECT_EQ(Read32(c[0].address + 20), 36u);
    EXPECT_EQ(c[0].rsdt, 0x7AF00000u);
}

// Every profile breaks a single setting, and the message must contain text particular to it, so a
// refusal for some other reason does not pass. The address 0xF6A40, for example, falls inside the
// RSDP that starts at 0xF6A30.
TEST_F(BoardFaultTest, ProfilesWithBrokenFaultSettingsAreRefused) {
    const struct {
        const char* json;
        const char* message;
    } cases[] = {
        {R"({"acpi": {"rsdpDecoys": [{"address": "0xDFFF0", "fault": "checksum"}]}})",
         "inside 0xE0000"},
        {R"({"acpi": {"rsdpDecoys": [{"address": "0xF6A40", "fault": "checksum"}]}})", "overlap"},
        {R"({"acpi": {"rsdpDecoys": [{"address": "0xF0000", "fault": "length"}]}})",
         "acpi.rsdpDecoys[0].fault"},
        {R"({"acpi": {"rsdpDecoys": [{"fault": "checksum"}]}})", "needs \"address\""},
        {R"({"acpi": {"rsdpRevision": 1}})", "acpi.rsdpRevision"},
        {R"({"faults": {"msrWriteFaults": ["0x1FFFFFFFF"]}})", "faults.msrWriteFaults[0]"},
        {R"({"faults": {"refusedMaps": [{"begin": 0, "end": 8, "after": 1}]}})",
         "unknown key \"after\""},
        {R"({"os": {"sleepGranularity": 15625}})", "os: unknown key"},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that a profile that is accepted leaves it without text and
        // the search below fails.
        std::string error;
        try {
            Board::Create(nlohmann::ordered_json::parse(c.json));
        } catch (const vboard::ProfileError& e) {
            error = e.what();
        }
        EXPECT_NE(error.find(c.message), std::string::npos) << c.json << " gave: " << error;
    }
}

TEST_F(BoardFaultTest, NewFaultSettingsSurviveSaveState) {
    auto profile = Board::DefaultProfile();
    profile["faults"]["msrWriteFaults"] = {"0x650", "0x610"};
    profile["os"]["sleepGranularityUs"] = 15625;
    profile["acpi"]["rsdpRevision"] = 2;
    // The addresses have eight digits because the saved profile is compared with these strings as
    // they stand.
    profile["acpi"]["rsdpDecoys"] = {{{"address", "0x000E0000"}, {"fault", "extendedChecksum"}},
                                     {{"address", "0x000F0001"}, {"fault", "checksum"}}};
    Use(profile);
    const auto state = board_->SaveState();
    // The round trip alone would also hold if both saves dropped a setting, so the next two checks
    // compare the state with what was asked for.
    EXPECT_EQ(Board::Create(state)->SaveState(), state);
    EXPECT_EQ(state["acpi"]["rsdpDecoys"], profile["acpi"]["rsdpDecoys"]);
    EXPECT_EQ(state["os"]["sleepGranularityUs"], 15625);
}

}  // namespace
}  // namespace simtest

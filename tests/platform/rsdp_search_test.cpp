// The RSDP search takes only a pointer whose checksums hold: stale candidates before the real
// one are skipped and the search goes on byte by byte in the same window.
#include <gtest/gtest.h>

#include "platform/acpi.h"
#include "tests/support/scenario.h"

namespace {

using scenario::WithBoard;
using vboard::Board;
using vboard::OpKind;

// Signatures are compared as little-endian dwords, so 'F' (0x46) is the low byte.
constexpr uint32_t kFacp = 0x50434146;  // "FACP"
// The FACS address follows directly after the 36-byte header that ACPI tables share.
constexpr uint32_t kFadtFacsOffset = 36;
constexpr uint32_t kSearchLength = 0x20000;

// Counts only maps of the complete window from 0xE0000 up to 0xFFFFF, so the maps made while
// walking the tables do not disturb the count.
size_t SearchMaps(const Board& board) {
    size_t n = 0;
    for (const auto& e : board.Log()) {
        n += e.kind == OpKind::Map && e.address == 0xE0000 && e.width == kSearchLength;
    }
    return n;
}

// Passing false for rsdp leaves the decoys as the only candidates, which the two cases with no
// valid pointer need.
nlohmann::ordered_json WithDecoys(nlohmann::ordered_json decoys, bool rsdp = true) {
    auto p = Board::DefaultProfile();
    p["acpi"]["rsdpDecoys"] = std::move(decoys);
    p["acpi"]["rsdp"] = rsdp;
    return p;
}

TEST(RsdpSearch, SkipsCandidatesWhoseChecksumsFail) {
    const struct {
        const char* name;
        nlohmann::ordered_json profile;
        bool found;
    } cases[] = {
        {"default", Board::DefaultProfile(), true},
        {"bad checksum first", Board::VariantProfile("rsdp-bad-checksum-first"), true},
        {"bad extended checksum first", Board::VariantProfile("rsdp-bad-extended-checksum-first"),
         true},
        {"valid 2.0 form", Board::VariantProfile("rsdp-revision-2"), true},
        {"two stale ones, one unaligned, before a 2.0 form",
         [] {
             // 0xE1233 is not on a 16-byte boundary, where ACPI places the real structure. A
             // search that moves byte by byte meets this candidate too and has to reject it by its
             // checksum.
             auto p = WithDecoys({{{"address", "0xE0000"}, {"fault", "extendedChecksum"}},
                                  {{"address", "0xE1233"}, {"fault", "checksum"}}});
             p["acpi"]["rsdpRevision"] = 2;
             return p;
         }(),
         true},
        {"only a stale one", WithDecoys({{{"address", "0xF0010"}, {"fault", "checksum"}}}, false),
         false},
        {"only a stale 2.0 one",
         WithDecoys({{{"address", "0xF0010"}, {"fault", "extendedChecksum"}}}, false), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WithBoard(c.profile, [&](Board& board) {
            const uint32_t fadt = FindAcpiTable(kFacp);
            if (!c.found) {
                EXPECT_EQ(fadt, 0u);
                // A failed search must not be remembered: the second call maps the window again,
                // which makes two maps in the log.
                EXPECT_EQ(FindAcpiTable(kFacp), 0u);
                EXPECT_EQ(SearchMaps(board), 2u)
                    << "nothing valid is cached; the next call searches";
                return;
            }
            ASSERT_NE(fadt, 0u);
            // A nonzero address alone could come from a stale candidate. Following the table's own
            // pointer to the board's FACS proves that the search ended at the real tables.
            uint32_t facs = 0;
            board.ReadPhys(fadt + kFadtFacsOffset, &facs, 4);
            EXPECT_EQ(facs, board.FacsAddress()) << "the real FADT";
            EXPECT_EQ(FindAcpiTable(kFacp), fadt);
            EXPECT_EQ(SearchMaps(board), 1u) << "one window, searched once, then cached";
            // The port lookup comes after the map count, so it cannot change the number checked
            // above.
            EXPECT_EQ(GetPm1EventPort(), board.Pm1aEventPort());
        });
    }
}

}  // namespace

// Physical mappings: real pointers, composed copies, misuse, refused ranges and the PCI window.
#include <atomic>
#include <thread>

#include "tests/sim/board_fixture.h"

namespace simtest {
namespace {

using vboard::LogEntry;
using vboard::OpKind;

// Maps and unmaps physical ranges, then compares what the caller sees with the board's state and
// log. A range inside plain memory is a live view whose stores land at once, while a range
// crossing regions is a copy that reaches the board at unmap, so the tests look at memory on both
// sides of that call. EntriesOf keeps log order, so an index into its result counts operations of
// one kind. ReadPhys and WritePhys reach the board directly and leave no entries in the logs
// checked here.
std::vector<LogEntry> EntriesOf(const std::vector<LogEntry>& log, OpKind kind) {
    std::vector<LogEntry> out;
    for (const auto& e : log) {
        if (e.kind == kind) {
            out.push_back(e);
        }
    }
    return out;
}

using MappingTest = BoardTest;

TEST_F(MappingTest, MappingInsideARegionIsARealPointerAndIsLogged) {
    const uint64_t address = board_->RambAddress() + 0x100;
    uintptr_t handle = 0;
    auto* p = static_cast<uint8_t*>(MapPhysToLin(uintptr_t(address), 16, &handle));
    ASSERT_NE(p, nullptr);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(board_->OpenMappings(), 1u);

    p[3] = 0xA7;  // visible to the board at once, before the unmap
    uint8_t seen = 0;
    board_->ReadPhys(address + 3, &seen, 1);
    EXPECT_EQ(seen, 0xA7);

    UnmapPhysicalMemory(handle, p);
    EXPECT_EQ(board_->OpenMappings(), 0u);
    const auto log = board_->Log();
    // Two entries are all there is: neither the store through p nor the direct ReadPhys adds one.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].kind, OpKind::Map);
    EXPECT_EQ(log[0].address, address);
    EXPECT_EQ(log[0].width, 16u);
    // A Map entry carries the length in width and the handle in value, which lets a log reader
    // pair it with the caller's mapping.
    EXPECT_EQ(log[0].value, handle);
    EXPECT_EQ(log[1].kind, OpKind::Unmap);
    EXPECT_EQ(log[1].address, address);
    EXPECT_EQ(log[1].result, 0);
    EXPECT_EQ(board_->Count(OpKind::Map), 1u);
    EXPECT_EQ(board_->Count(OpKind::Unmap), 1u);
    EXPECT_TRUE(board_->MappingErrors().empty());
}

TEST_F(MappingTest, RangeAcrossRegionsIsComposedAndWrittenBack) {
    // The last dword of 0:0.0's configuration space, then the absent function 0:0.1.
    const uint64_t address = 0xC0000FFC;
    const uint32_t marker = 0x5EC0A55A;
    // Seeds the register without a log entry; otherwise the count of four MemoryWrite entries
    // below would be off.
    board_->WritePhys(address, &marker, 4);

    uintptr_t handle = 0;
    auto* p = static_cast<uint8_t*>(MapPhysToLin(uintptr_t(address), 8, &handle));
    ASSERT_NE(p, nullptr);
    uint32_t words[2];
    std::memcpy(words, p, 8);
    EXPECT_EQ(words[0], marker);
    EXPECT_EQ(words[1], 0xFFFFFFFFu) << "unbacked bytes read as open bus";

    // In memory the marker is 5A A5 C0 5E, so each of the first four bytes here differs from it. A
    // byte equal to the old one would produce no log entry and break the count below.
    const uint8_t written[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    std::memcpy(p, written, 8);
    uint32_t before = 0;
    board_->ReadPhys(address, &before, 4);
    EXPECT_EQ(before, marker) << "a composed copy reaches the board only at unmap";
    UnmapPhysicalMemory(handle, p);

    uint8_t after[8];
    board_->ReadPhys(address, after, 8);
    EXPECT_EQ(0, std::memcmp(after, written, 4));
    EXPECT_EQ(after[4], 0xFF) << "writes to unbacked space are lost";

    // Only the device bytes that changed are logged, one entry per byte, before the unmap.
    const auto log = board_->Log();
    const auto writes = EntriesOf(log, OpKind::MemoryWrite);
    ASSERT_EQ(writes.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(writes[i].address, address + i);
        EXPECT_EQ(writes[i].value, written[i]);
    }
    // The write-back happens inside the unmap call, so its entries come before the Unmap entry.
    EXPECT_EQ(log.back().kind, OpKind::Unmap);
}

TEST_F(MappingTest, MisuseOfHandlesIsRecorded) {
    uintptr_t handle = 0;
    void* p = MapPhysToLin(0x1000, 64, &handle);
    ASSERT_NE(p, nullptr);
    UnmapPhysicalMemory(handle, p);
    UnmapPhysicalMemory(handle, p);         // double unmap
    // The offset of 1000 keeps the value well away from the handles this test has received.
    UnmapPhysicalMemory(handle + 1000, p);  // never handed out

    uintptr_t other = 0;
    auto* q = static_cast<uint8_t*>(MapPhysToLin(0x2000, 64, &other));
    UnmapPhysicalMemory(other, q + 4);  // right handle, wrong address

    const auto errors = board_->MappingErrors();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(errors[0].find("double unmap"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("unknown handle"), std::string::npos) << errors[1];
    EXPECT_NE(errors[2].find("not its mapping"), std::string::npos) << errors[2];
    const auto unmaps = EntriesOf(board_->Log(), OpKind::Unmap);
    // All four calls are logged, the valid one first. Entries 1 and 2 are the double unmap and the
    // unknown handle, both with result -1.
    ASSERT_EQ(unmaps.size(), 4u);
    EXPECT_EQ(unmaps[1].result, -1);
    EXPECT_EQ(unmaps[2].result, -1);
}

TEST_F(MappingTest, RefusedRangeGivesNullAndNeighboursStillMap) {
    const uint64_t ramb = board_->RambAddress();
    // The pair is a start and an exclusive end: the mapping at ramb + 0x1000 further down
    // succeeds.
    board_->LiveFaults().refusedMaps = {{ramb, ramb + 0x1000}};

    // Starts nonzero so the check below proves that a refused call clears the handle.
    uintptr_t handle = 77;
    // 0xFF0 + 0x20 ends at 0x1010, so this range starts inside the refused one and runs out of it.
    EXPECT_EQ(MapPhysToLin(uintptr_t(ramb + 0xFF0), 0x20, &handle), nullptr);
    EXPECT_EQ(handle, 0u);
    // 0x11 bytes from ramb - 0x10 end with the byte at ramb itself, an overlap of a single byte.
    EXPECT_EQ(MapPhysToLin(uintptr_t(ramb - 0x10), 0x11, &handle), nullptr)
        << "a range that only touches the refused one is refused too";
    const auto maps = EntriesOf(board_->Log(), OpKind::Map);
    ASSERT_EQ(maps.size(), 2u);
    // A refused call is logged as a Map too, told apart by its result.
    EXPECT_EQ(maps[0].result, -1);

    void* p = MapPhysToLin(uintptr_t(ramb + 0x1000), 0x10, &handle);
    EXPECT_NE(p, nullptr);
    UnmapPhysicalMemory(handle, p);
    EXPECT_EQ(board_->OpenMappings(), 0u);
}

struct PciCase {
    const char* variant;  // "" = default board
    uint64_t address;
    uint32_t expected;
};

void PrintTo(const PciCase& c, std::ostream* os) {
    *os << (*c.variant ? c.variant : "default") << " 0x" << std::hex << c.address;
}

class PciWindowTest : public BoardTest, public ::testing::WithParamInterface<PciCase> {};

TEST_P(PciWindowTest, RegisterReadsThroughTheWindow) {
    const PciCase& c = GetParam();
    // The board has to be swapped before the read, since ReadPage32 works on whichever board is
    // current.
    if (*c.variant != '\0') {
        UseVariant(c.variant);
    }
    EXPECT_EQ(ReadPage32(c.address), c.expected) << std::hex << c.address;
}

// An address is 0xC0000000 plus bus << 20, device << 15, function << 12 and the register offset.
// For 0:31.4 register 0x20 that is 0xF8000 + 0x4000 + 0x20, giving 0xC00FC020. Absent functions
// read as all ones.
INSTANTIATE_TEST_SUITE_P(
    Registers, PciWindowTest,
    ::testing::Values(PciCase{"", 0xC0000000, 0xA7038086},  // 0:0.0 vendor/device
                      PciCase{"", 0xC0000050, 0x00000000},  // graphics not disabled
                      PciCase{"", 0xC0000054, 0x00000010},  // device 2 enabled
                      PciCase{"", 0xC0010000, 0xA7808086},  // 0:2.0
                      PciCase{"", 0xC00FC020, 0x0000EFA1},  // 0:31.4 SMBus base
                      PciCase{"", 0xC0008000, 0xFFFFFFFF},  // 0:1.0 absent
                      PciCase{"", 0xC0100000, 0xFFFFFFFF},  // bus 1 absent
                      PciCase{"no-igd", 0xC0010000, 0xFFFFFFFF},
                      PciCase{"no-igd", 0xC0000050, 0x00000002}));

TEST_F(MappingTest, PciIdentityIsReadOnlyButTheWriteIsLogged) {
    const uint64_t igd = 0xC0010000;
    uintptr_t handle = 0;
    auto* p = static_cast<uint8_t*>(MapPhysToLin(uintptr_t(igd), 0x1000, &handle));
    ASSERT_NE(p, nullptr);
    const uint16_t bogusVendor = 0x1234;
    const uint32_t bar = 0x70000004;
    std::memcpy(p + 0x00, &bogusVendor, 2);
    std::memcpy(p + 0x10, &bar, 4);
    // The log and the registers are examined after this call, when the stores have been applied.
    // The vendor id keeps its value although the attempt to change it is logged.
    UnmapPhysicalMemory(handle, p);

    EXPECT_EQ(ReadPage32(igd), 0xA7808086u) << "vendor id restored";
    EXPECT_EQ(ReadPage32(igd + 0x10), bar) << "a writable register keeps the write";
    std::vector<uint64_t> written;
    // Entries are per changed byte, not per store: the four-byte store to the register at 0x10
    // yields one address, 0x13.
    for (const auto& e : EntriesOf(board_->Log(), OpKind::MemoryWrite)) {
        written.push_back(e.address);
    }
    // 0x8086 -> 0x1234 changes both bytes; 0x60000004 -> 0x70000004 changes byte 3.
    EXPECT_EQ(written, (std::vector<uint64_t>{igd, igd + 1, igd + 0x13}));
}

TEST_F(MappingTest, PeakOverlapAndKeptMappings) {
    const uint64_t ramb = board_->RambAddress();
    uintptr_t h1 = 0, h2 = 0, h3 = 0;
    void* a = MapPhysToLin(uintptr_t(ramb), 0x10000, &h1);
    void* b = MapPhysToLin(uintptr_t(ramb + 0x100), 0x10, &h2);
    UnmapPhysicalMemory(h1, a);
    void* c = MapPhysToLin(uintptr_t(ramb), 0x10, &h3);  // overlaps b, not a
    UnmapPhysicalMemory(h2, b);
    UnmapPhysicalMemory(h3, c);
    // The peak counts mappings open at the same moment that touch the queried range. Mappings a
    // and b are open together, and a is gone before c arrives, so the answer is 2 and not 3.
    EXPECT_EQ(board_->PeakOverlappingMappings(ramb, 0x10000), 2u);
    // Offset 0x200 lies inside a alone; b ends at 0x110 and c at 0x10.
    EXPECT_EQ(board_->PeakOverlappingMappings(ramb + 0x200, 4), 1u);
    EXPECT_EQ(board_->PeakOverlappingMappings(0x1000, 4), 0u);

    // Takes a start and a length, unlike the start and end of refusedMaps, so it covers 0x1000 up
    // to 0x2000.
    board_->KeepMappingsOf(0x1000, 0x1000);
    uintptr_t kept = 0, leaked = 0;
    MapPhysToLin(0x1800, 0x100, &kept);
    // 0x1F00 + 0x200 ends at 0x2100. Not being wholly inside the kept range, it counts as open,
    // while the mapping at 0x1800 counts as kept and not as open.
    MapPhysToLin(0x1F00, 0x200, &leaked);  // runs past the kept range
    EXPECT_EQ(board_->KeptMappings(), 1u);
    EXPECT_EQ(board_->OpenMappings(), 1u);
}

TEST_F(MappingTest, EightThreadsMapAndReadConcurrently) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 400;
    // Workers report through this counter, and the main thread makes one check after the joins.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                uintptr_t handle = 0;
                auto* p = static_cast<uint32_t*>(MapPhysToLin(0xC00FC000, 0x1000, &handle));
                // The null test comes first so that a failed mapping is counted and not
                // dereferenced. Register 0x20 is element 8 of the dword array.
                if (p == nullptr || p[0x20 / 4] != 0x0000EFA1u) {
                    ++wrong;
                }
                UnmapPhysicalMemory(handle, p);
                uint32_t pm1 = 0;
                GetPortVal(0x1800, &pm1, 4);
                if ((pm1 & (1u << 21)) == 0) {
                    ++wrong;
                }
            }
        });
    }
    // Joining comes before the checks because the totals are final only when all workers are done,
    // and because the lambdas hold references to locals of this function.
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    // 8 threads times 400 rounds make 3200 maps and as many port reads; a lost log update would
    // show as a lower count.
    EXPECT_EQ(board_->Count(OpKind::Map), uint64_t(kThreads * kRounds));
    EXPECT_EQ(board_->Count(OpKind::PortRead), uint64_t(kThreads * kRounds));
    EXPECT_EQ(board_->OpenMappings(), 0u);
    EXPECT_TRUE(board_->MappingErrors().empty());
    // How many mappings overlap depends on scheduling, so one is the most that can be demanded.
    EXPECT_GE(board_->PeakOverlappingMappings(0xC00FC000, 0x1000), 1u);
}

}  // namespace
}  // namespace simtest

// The Linux backend's accesses, in process, against the test seam table: what reaches the
// board's ports, PCI configuration files, /dev/mem and msr device, and what is refused.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "sim/vboard/board.h"
#include "sim/vboard/variable_store.h"
#include "tests/linuxhw/sys_double.h"
#include "tools/linuxhw/backend.h"

namespace {

using linuxhw::Backend;
using linuxhw::test_double::Access;
using linuxhw::test_double::Log;
using vboard::Board;

// Where the board keeps its firmware tables and buffers; the fake iomem puts System RAM below.
constexpr uint64_t kRamEnd = 0x0FFFFFFF;
// The ends are inclusive, as iomem prints them, so low RAM is 0x1000 through 0x9FFFF and 0xA0000
// is the first byte after it.
constexpr uint64_t kLowRamStart = 0x1000;
constexpr uint64_t kLowRamEnd = 0x9FFFF;

// The byte that, written to the SMI command port, makes the board serve the request lying in RAMB.
constexpr uint32_t kSmiMailbox = 0x90;
constexpr uint32_t kGetVariable = 0x80000006;
constexpr uint32_t kSetVariable = 0x80000007;
// 16 bytes of head, 16 of GUID and 240 for the name; Request() fills them in that order.
constexpr uint32_t kRequestSize = 272;

// Each test gets its own file root, board and backend. The log is cleared just before the backend
// is built, so it starts with the accesses of the load itself; a test that doesn't want those
// calls Taken() first.
class LinuxBackend : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/linuxhw-root-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        std::filesystem::create_directories(root_ / "proc");
        std::filesystem::create_directories(root_ / "run/lock");
        std::filesystem::create_directories(root_ / "dev/cpu/0");
        // Empty is enough: the MSR values the tests read come from the board, set with SetMsr, not
        // from this file.
        std::ofstream(root_ / "dev/cpu/0/msr") << "";
        char iomem[512];
        // Indented lines are nested ranges, as in the kernel's own listing. The gap from 0xA0000
        // to 0xFFFFF is not System RAM, which is what lets the tests map the BIOS area at 0xE0000.
        std::snprintf(iomem, sizeof iomem,
                      "00000000-00000fff : Reserved\n"
                      "%08llx-%08llx : System RAM\n"
                      "000a0000-000fffff : Reserved\n"
                      "  000f0000-000fffff : System ROM\n"
                      "00100000-%08llx : System RAM\n"
                      "  01000000-01ffffff : Kernel code\n",
                      static_cast<unsigned long long>(kLowRamStart),
                      static_cast<unsigned long long>(kLowRamEnd),
                      static_cast<unsigned long long>(kRamEnd));
        std::ofstream(root_ / "proc/iomem") << iomem;
        board_ = Board::Create(Board::DefaultProfile());
        vboard::Install(board_);
        // Map refuses System RAM, so a RAMB or FACS address inside the fake RAM range would be
        // refused for the wrong reason and the tests would prove nothing.
        ASSERT_GT(board_->RambAddress(), kRamEnd) << "the fixture's RAM would hide RAMB";
        ASSERT_GT(board_->FacsAddress(), kRamEnd);
        linuxhw::test_double::SetRoot(root_.string());
        linuxhw::test_double::ClearLog();
        // The constructor already reaches for files and ports, so the board, the root and the
        // empty log must be in place before this line.
        backend_ = std::make_unique<Backend>(linuxhw::TheSys(),
                                             [this](const std::string& line) { trace_ += line; });
    }
    void TearDown() override {
        // The trace callback appends to trace_ through this, and trace_ is declared after backend_
        // and so destroyed first. Dropping the backend here means it cannot trace into a dead
        // string.
        backend_.reset();
        std::filesystem::remove_all(root_);
    }

    // Log entries since the last call, then forgets them.
    std::vector<Access> Taken() {
        // A copy, since the next line empties the log it came from.
        auto log = Log();
        linuxhw::test_double::ClearLog();
        return log;
    }
    static bool Has(const std::vector<Access>& log, const std::string& op) {
        return std::any_of(log.begin(), log.end(), [&](const Access& a) { return a.op == op; });
    }
    static std::string Dump(const std::vector<Access>& log) {
        std::string text;
        for (const Access& a : log) {
            text += linuxhw::test_double::Describe(a) + "\n";
        }
        return text;
    }
    // No port, file or memory write of any kind; only RAMB is mapped writable.
    void ExpectNoWrite(const std::vector<Access>& log) const {
        // Mappings are logged by page address, so RAMB's address is rounded down to its 4 KiB page
        // before it is compared.
        const uint64_t rambPage = board_->RambAddress() & ~0xFFFull;
        for (const Access& a : log) {
            // For mmap entries the value field holds the protection bits; a writable mapping of a
            // page other than RAMB's counts as a write even if nothing is stored through it.
            const bool writableMap =
                a.op == "mmap" && (a.value & PROT_WRITE) != 0 && a.address != rambPage;
            EXPECT_FALSE(a.op == "out" || a.op == "pwrite" || a.op == "smi" || writableMap)
                << linuxhw::test_double::Describe(a);
        }
    }

    // A mailbox request as the plug-in builds it: field 0 of "Setup", 1 byte.
    std::vector<uint8_t> Request(uint32_t command, uint32_t data) const {
        // The zero fill matters: it supplies the high byte of each UTF-16 character, the name's
        // terminator and the unused tail.
        std::vector<uint8_t> request(kRequestSize, 0);
        // Four dwords: field offset, field size in bytes, data and command. The data therefore
        // lies at byte 8, where Mailbox() picks up the answer, and the command at byte 12.
        const uint32_t head[4] = {0, 1, data, command};
        std::memcpy(request.data(), head, sizeof head);
        const Guid guid = vboard::ParseGuid("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
        std::memcpy(request.data() + 16, &guid, 16);
        const char name[] = "Setup";
        // Characters are two bytes apart from offset 32: 'S' lands at 32, 'e' at 34 and 'p' at 40.
        for (size_t i = 0; i < 5; ++i) {
            request[32 + 2 * i] = uint8_t(name[i]);
        }
        return request;
    }
    // Writes the request into RAMB through the backend and raises the SMI; the SMI's answer.
    bool Mailbox(const std::vector<uint8_t>& request, uint32_t* fieldData) {
        uintptr_t handle = 0;
        auto* ramb = static_cast<uint8_t*>(backend_->Map(board_->RambAddress(), 0x10000, &handle));
        // With no mapping there is no request to raise an SMI for, and fieldData stays as the
        // caller left it.
        if (ramb == nullptr) {
            return false;
        }
        std::memcpy(ramb, request.data(), request.size());
        // Unmapped before the SMI is raised, so the request is complete in RAMB by then;
        // VariableReadWritesRambThenRaisesTheSmi checks this order in the log.
        backend_->Unmap(handle, ramb);
        const bool raised = backend_->PortWrite(board_->SmiCommandPort(), kSmiMailbox, 1);
        ramb = static_cast<uint8_t*>(backend_->Map(board_->RambAddress(), 0x10000, &handle));
        // The answer replaces the request's data dword at offset 8.
        std::memcpy(fieldData, ramb + 8, 4);
        backend_->Unmap(handle, ramb);
        return raised;
    }

    std::filesystem::path root_;
    std::shared_ptr<Board> board_;
    std::unique_ptr<Backend> backend_;
    std::string trace_;
};

// Looks at Log() directly without calling Taken() first, because the entries of interest are the
// ones the constructor made in SetUp.
TEST_F(LinuxBackend, LoadPinsOneCpuAndOpensOnlyThePortsThePluginUses) {
    const auto log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().op, "pin") << "pinned before anything else";
    std::vector<std::pair<uint64_t, uint64_t>> grants;
    for (const Access& a : log) {
        if (a.op == "ioperm") {
            grants.emplace_back(a.address, a.length);
        }
    }
    const uint16_t smbus = backend_->Facts().smbusBase;
    ASSERT_NE(smbus, 0) << "the SMBus base comes from 0:31.4's configuration file";
    // Pairs of first port and port count. The comparison below is of whole vectors, so an extra
    // grant, a missing one or a different order fails the test.
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {
        {0x80, 1},
        {0xED, 1},
        {0x2E, 2},
        {0x295, 2},
        {0xA00, 0x100},
        {smbus, 0x20},
        {board_->Pm1aEventPort(), 4},
        {board_->SmiCommandPort(), 1},
    };
    EXPECT_EQ(grants, expected);
    // A range touches 0xCF8..0xCFF when it starts at or below 0xCFF and ends above 0xCF8. The
    // 0xA00 range, for example, ends before 0xB00 and so stays clear.
    for (const auto& [from, count] : grants) {
        EXPECT_FALSE(from <= 0xCFF && from + count > 0xCF8) << "no ioperm of the PCI pair";
    }
    EXPECT_EQ(backend_->Facts().ramb, board_->RambAddress());
}

// A dword written to 0xCF8 is only remembered by the backend; a read at 0xCFC..0xCFF then becomes
// a read of the selected function's configuration file, and no port instruction is issued for
// either.
TEST_F(LinuxBackend, PciAddressAndDataPortsBecomeConfigFileAccesses) {
    Taken();
    // 0:31.4 register 0x20, the SMBus host's base.
    const uint32_t address = 0x80000000u | 31u << 11 | 4u << 8 | 0x20;
    // Bit 31 enables the access, the device number sits at bit 11 and the function at bit 8, so
    // the address comes to 0x8000FC20.
    ASSERT_TRUE(backend_->PortWrite(0xCF8, address, 4));
    uint32_t value = 0;
    ASSERT_TRUE(backend_->PortRead(0xCFC, &value, 4));
    uint32_t expected = 0;
    // The same register through the board's memory-mapped configuration window: 0xC0000000 + (31
    // << 15) + (4 << 12) + 0x20 = 0xC00FC020. This gives the expected value without going through
    // the backend.
    board_->ReadPhys(0xC00FC020, &expected, 4);
    EXPECT_EQ(value, expected);
    uint32_t low = 0;
    // Port 0xCFD is one past 0xCFC, so it reads register 0x21, the second-lowest byte of the dword
    // read above.
    ASSERT_TRUE(backend_->PortRead(0xCFD, &low, 1)) << "a byte of the dword at 0xCFD";
    EXPECT_EQ(low, (expected >> 8) & 0xFF);
    uint32_t readBack = 0;
    EXPECT_TRUE(backend_->PortRead(0xCF8, &readBack, 4));
    EXPECT_EQ(readBack, address);

    EXPECT_FALSE(backend_->PortWrite(0xCF9, 0x06, 1)) << "the reset register";
    // The address register is taken as a whole dword only; narrower writes and reads of 0xCF8 are
    // refused and leave the remembered address alone.
    EXPECT_FALSE(backend_->PortWrite(0xCF8, 0x80, 1));
    EXPECT_FALSE(backend_->PortRead(0xCF8, &readBack, 2));
    EXPECT_FALSE(backend_->PortWrite(0xCFC, 0x1234, 2)) << "read-only";

    const auto log = Taken();
    std::vector<Access> reads;
    for (const Access& a : log) {
        EXPECT_NE(a.op, "in") << "no port instruction: " << Dump(log);
        EXPECT_NE(a.op, "out") << "no port instruction: " << Dump(log);
        EXPECT_NE(a.op, "pwrite");
        if (a.op == "pread") {
            reads.push_back(a);
        }
    }
    // One file read for each of the two data-port reads. The address-port accesses and the refused
    // calls must add none.
    ASSERT_EQ(reads.size(), 2u) << Dump(log);
    // Device 31 is 1f in the hexadecimal directory name, function 4 follows the dot.
    EXPECT_EQ(reads[0].path, "/sys/bus/pci/devices/0000:00:1f.4/config");
    EXPECT_EQ(reads[0].address, 0x20u);
    EXPECT_EQ(reads[0].length, 4u);
    EXPECT_EQ(reads[1].address, 0x21u);
    EXPECT_EQ(reads[1].length, 1u);
}

TEST_F(LinuxBackend, MsrIndexIsTheFileOffsetIncludingTheHighHalf) {
    // Eight different bytes, so a truncated value or swapped halves would show.
    board_->SetMsr(0x1AD, 0x1122334455667788ull);
    Taken();
    uint64_t value = 0;
    ASSERT_TRUE(backend_->MsrRead(0x1AD, &value));
    EXPECT_EQ(value, 0x1122334455667788ull);
    uint64_t high = 0xCCCCCCCCCCCCCCCCull;
    // The result is ignored because only the offset counts here. The index has bit 31 set, so a
    // sign-extending conversion would ask for offset 0xFFFFFFFFC0000080 instead.
    backend_->MsrRead(0xC0000080, &high);
    const auto log = Taken();
    std::vector<uint64_t> offsets;
    for (const Access& a : log) {
        if (a.op == "pread") {
            EXPECT_EQ(a.path, "/dev/cpu/0/msr");
            EXPECT_EQ(a.length, 8u);
            offsets.push_back(a.address);
        }
    }
    EXPECT_EQ(offsets, (std::vector<uint64_t>{0x1AD, 0xC0000080})) << Dump(log);
}

// Refusal has to come before any mmap, and the caller must see both a null pointer and a zeroed
// handle.
TEST_F(LinuxBackend, MappingsOfRamTheFacsAndBeyondFourGiBAreNull) {
    struct Row {
        const char* what;
        uint64_t physical;
        uint32_t length;
    };
    // The rows cover partial overlaps too. kLowRamEnd - 3 is 0x9FFFC, so 8 bytes from there have
    // four in RAM and four past it; 0xFFFFF000 plus 0x2000 ends at 0x100001000. The last row
    // starts where a mapping is allowed, so its zero length alone causes the refusal.
    const Row rows[] = {
        {"System RAM", 0x00200000, 0x1000},
        {"the end of low RAM", kLowRamEnd - 3, 8},
        {"the FACS", board_->FacsAddress(), 24},
        {"the page holding the FACS", board_->FacsAddress() & ~0xFFFull, 0x1000},
        {"past 4 GiB", 0xFFFFF000, 0x2000},
        {"nothing", 0xE0000, 0},
    };
    Taken();
    for (const Row& row : rows) {
        // Starts non-zero so that a zero afterwards shows Map cleared it.
        uintptr_t handle = 7;
        EXPECT_EQ(backend_->Map(row.physical, row.length, &handle), nullptr) << row.what;
        EXPECT_EQ(handle, 0u) << row.what;
    }
    const auto log = Taken();
    EXPECT_FALSE(Has(log, "mmap")) << Dump(log);
    EXPECT_NE(trace_.find("the FACS and its global lock belong to the kernel"), std::string::npos);

    // The BIOS area between the RAM ranges maps.
    uintptr_t handle = 0;
    // Covers 0xE0000 through 0xFFFFF, the top of the gap between the two RAM ranges.
    void* rom = backend_->Map(0xE0000, 0x20000, &handle);
    ASSERT_NE(rom, nullptr);
    EXPECT_TRUE(backend_->Unmap(handle, rom));
    EXPECT_FALSE(backend_->Unmap(handle, rom)) << "the handle is gone";
}

// An SMI command can start firmware code, so of the values tried here none but the mailbox's may
// reach the port, and that one only as a single byte.
TEST_F(LinuxBackend, SmiPortTakesOnlyTheMailboxSmiAndSetPortValRegIsRefused) {
    Taken();
    const uint32_t port = board_->SmiCommandPort();
    for (uint32_t value : {0xA0u, 0xA1u, 0x00u, 0x91u}) {
        EXPECT_FALSE(backend_->PortWrite(port, value, 1)) << value;
    }
    // Allowing writes widens other accesses but not this port; the checks from here on run with it
    // switched on.
    backend_->AllowWrites(true);
    EXPECT_FALSE(backend_->PortWrite(port, 0xA0, 1)) << "not even with writes allowed";
    EXPECT_FALSE(backend_->PortWrite(port, 0x90, 4)) << "a byte only";
    // The variant that also passes registers is refused even with the mailbox value on the SMI
    // port, and on port 0x80 as well.
    EXPECT_FALSE(backend_->PortWriteWithRegisters(port, 0x90, 1));
    EXPECT_FALSE(backend_->PortWriteWithRegisters(0x80, 0x00, 1));
    const auto log = Taken();
    EXPECT_FALSE(Has(log, "smi") || Has(log, "out")) << Dump(log);
}

// Follows a variable read from end to end: the request goes into RAMB, the SMI is raised, and the
// board's answer comes back in the data dword.
TEST_F(LinuxBackend, VariableReadWritesRambThenRaisesTheSmi) {
    const Guid guid = vboard::ParseGuid("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
    auto setup = board_->Variable("Setup", guid);
    ASSERT_TRUE(setup && !setup->empty());
    (*setup)[0] = 0x5A;
    // Stored on the board directly, not through the backend, so the read below has a known answer.
    board_->SetVariable("Setup", guid, *setup);
    Taken();
    uint32_t data = 0;
    ASSERT_TRUE(Mailbox(Request(kGetVariable, 0), &data));
    // The request asked for one byte, so only the low byte of the dword is compared.
    EXPECT_EQ(data & 0xFF, 0x5Au);
    const auto log = Taken();
    std::vector<std::string> order;
    for (const Access& a : log) {
        // Builds a short event list. An munmap counts only right after a writable mapping of RAMB,
        // which keeps unrelated unmappings out.
        if (a.op == "mmap" && a.address == (board_->RambAddress() & ~0xFFFull) &&
            (a.value & PROT_WRITE) != 0) {
            order.push_back("ramb");
        } else if (a.op == "munmap" && !order.empty() && order.back() == "ramb") {
            order.push_back("unmap");
        } else if (a.op == "smi") {
            EXPECT_EQ(a.address, board_->SmiCommandPort());
            EXPECT_EQ(a.value, kSmiMailbox);
            order.push_back("smi");
        }
    }
    // Mailbox() maps RAMB again for the answer, which adds entries after the SMI, so only the
    // first three are compared.
    ASSERT_GE(order.size(), 3u) << Dump(log);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
              (std::vector<std::string>{"ramb", "unmap", "smi"}))
        << "the request is in RAMB before the SMI: " << Dump(log);
    const auto mailbox = board_->MailboxLog();
    ASSERT_FALSE(mailbox.empty());
    EXPECT_EQ(mailbox.back().command, kGetVariable);
}

// Tries each kind of write with writes not allowed, then checks three things: the calls report
// failure, the log holds no write, and the board's state is what it was.
TEST_F(LinuxBackend, ReadOnlyRefusesWritesOutsideTheTableAndLogsNone) {
    const Guid guid = vboard::ParseGuid("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
    const auto before = board_->Variable("Setup", guid);
    const uint64_t msrBefore = board_->Msr(0x610);
    const uint16_t smbus = backend_->Facts().smbusBase;
    Taken();
    uint32_t data = 0;
    // The SMI byte is the same 0x90 as for a read; the refusal depends on the set command found in
    // RAMB. The request itself may be stored there, since RAMB stays writable.
    EXPECT_FALSE(Mailbox(Request(kSetVariable, 0x77), &data)) << "a variable write's SMI";
    const uint64_t limit = 0x1234;
    EXPECT_FALSE(backend_->MsrWrite(0x610, &limit));
    struct Row {
        const char* what;
        uint32_t port;
        uint32_t value;
        uint32_t width;
    };
    // Order matters, as a row can depend on what went before. 0x48 at offset 2 starts a
    // transaction: after the address 0x40, whose low bit 0 means a write, it is refused, while
    // ReadsPassTheirIndexAndTransactionWrites sends the same 0x48 after 0x41 and it passes.
    const Row rows[] = {
        {"POST code", 0x80, 0x55, 1},
        {"a port never opened", 0x70, 0x0E, 1},
        {"Super I/O data after a register index", 0x2F, 0x01, 1},
        {"hardware-monitor data after a register index", 0x296, 0x01, 1},
        {"SMBus write address", smbus + 4u, 0x40, 1},
        {"SMBus start of that write", smbus + 2u, 0x48, 1},
        {"SMBus data byte", smbus + 5u, 0x12, 1},
        {"SMBus block protocol", smbus + 2u, 0x54, 1},
        {"a wide write to the SMBus host", smbus, 0xBFBF, 2},
        {"PM1 status", board_->Pm1aEventPort(), 0x20, 1},
    };
    // The index rows need a register index selected first.
    EXPECT_TRUE(backend_->PortWrite(0x2E, 0x30, 1));
    // Index writes pass even in read-only mode, because a register cannot be read without
    // selecting it first.
    EXPECT_TRUE(backend_->PortWrite(0x295, 0x10, 1));
    // Drops the two index writes, which ExpectNoWrite would otherwise report as port writes.
    Taken();
    for (const Row& row : rows) {
        EXPECT_FALSE(backend_->PortWrite(row.port, row.value, row.width)) << row.what;
    }
    // A write through a copy of device memory or of PCI configuration space goes nowhere.
    uintptr_t handle = 0;
    auto* rom = static_cast<uint8_t*>(backend_->Map(0xE0000, 0x1000, &handle));
    ASSERT_NE(rom, nullptr);
    const uint8_t romByte = rom[0x10];
    // Inverting the byte guarantees a change, whatever the ROM holds there.
    rom[0x10] = uint8_t(~romByte);
    backend_->Unmap(handle, rom);
    // 0xC0010000 is the configuration window's base plus 2 << 15, which is device 2, function 0.
    auto* pci = static_cast<uint8_t*>(backend_->Map(0xC0010000, 0x1000, &handle));
    ASSERT_NE(pci, nullptr);
    pci[0x04] ^= 0x04;  // bus mastering of the graphics function
    backend_->Unmap(handle, pci);

    const auto log = Taken();
    ExpectNoWrite(log);
    uint8_t romNow = 0;
    // Read from the board itself, since the backend's own mapping is only a copy.
    board_->ReadPhys(0xE0010, &romNow, 1);
    EXPECT_EQ(romNow, romByte);
    EXPECT_EQ(board_->Variable("Setup", guid), before);
    EXPECT_EQ(board_->Msr(0x610), msrBefore);
    // Each refusal must also leave a line in the trace, so a user can tell why nothing happened.
    for (const char* line :
         {"MSR 0x610 refused", "not a variable read", "write to physical 0xE0000",
          "write to physical 0xC0010000", "an SMBus write address"}) {
        EXPECT_NE(trace_.find(line), std::string::npos) << line << "\n" << trace_;
    }
}

// The counterpart of the refusals: reading an indexed register or an SMBus device itself takes
// port writes, and those have to pass in read-only mode.
TEST_F(LinuxBackend, ReadsPassTheirIndexAndTransactionWrites) {
    const uint16_t smbus = backend_->Facts().smbusBase;
    Taken();
    // A Super I/O register read, a hardware-monitor bank select and an SMBus byte read.
    struct Step {
        bool write;
        uint32_t port;
        uint32_t value;
    };
    // The one write to data port 0x2F follows index 0x07, which selects the logical device; after
    // index 0x30 the port is only read. In the previous test a data write after that same index
    // 0x30 is refused.
    const Step steps[] = {
        {true, 0x2E, 0x87}, {true, 0x2E, 0x87},  {true, 0x2E, 0x07}, {true, 0x2F, 0x0B},
        {true, 0x2E, 0x30}, {false, 0x2F, 0},    {true, 0x2E, 0xAA}, {true, 0x295, 0x4E},
        {false, 0x296, 0},  {true, 0x295, 0x4E},
    };
    // Both reads store here. The later one, from 0x296 after index 0x4E, is the value that remains
    // and is used below.
    uint32_t bank = 0;
    for (const Step& s : steps) {
        if (s.write) {
            EXPECT_TRUE(backend_->PortWrite(s.port, s.value, 1)) << std::hex << s.port;
        } else {
            EXPECT_TRUE(backend_->PortRead(s.port, &bank, 1));
        }
    }
    // Only the low four bits may differ from what was read. If the register held 0x80, 0x82 passes
    // here and 0x00, with bit 7 flipped, is refused two lines on.
    EXPECT_TRUE(backend_->PortWrite(0x296, (bank & 0xF0) | 0x02, 1)) << "bank 2, high bits kept";
    EXPECT_TRUE(backend_->PortWrite(0x295, 0x4E, 1));
    EXPECT_FALSE(backend_->PortWrite(0x296, (bank & 0xF0) ^ 0x80, 1)) << "a changed high bit";

    uint32_t status = 0;
    EXPECT_TRUE(backend_->PortRead(smbus, &status, 1));
    // Pairs of register offset and value. The address 0x41 has bit 0 set, which marks a read, and
    // must be written before 0x48 starts the transaction.
    for (const auto& [offset, value] : std::vector<std::pair<uint32_t, uint32_t>>{
             {0, 0xBF}, {3, 0x00}, {4, 0x41}, {2, 0x08}, {2, 0x48}, {0, 0xBF}}) {
        EXPECT_TRUE(backend_->PortWrite(smbus + offset, value, 1)) << offset;
    }
    uint32_t aux = 0;
    EXPECT_TRUE(backend_->PortRead(smbus + 13, &aux, 1));
    // Written back from the value just read with only bit 0 cleared.
    EXPECT_TRUE(backend_->PortWrite(smbus + 13, aux & ~1u, 1));
    EXPECT_TRUE(backend_->PortWrite(smbus, 0x40, 1));
    const auto log = Taken();
    // The bank write refused above must be stopped before it reaches the seam table, so it may not
    // appear here as a refused access.
    for (const Access& a : log) {
        EXPECT_FALSE(a.refused) << linuxhw::test_double::Describe(a);
    }
    const auto transactions = board_->SmbusLog();
    // Shows that the sequence really ran a transaction on the board and was not merely accepted.
    ASSERT_FALSE(transactions.empty());
}

// MSR 0x150 is a mailbox, so even a query is an MSR write. The backend must judge the written
// value, not just the index.
TEST_F(LinuxBackend, ReadOnlyPassesOnlyTheOverclockingMailboxGetCommands) {
    struct Row {
        uint32_t index;
        uint64_t value;
        bool passes;
    };
    // Bit 63 makes the mailbox run. The command is in bits 39:32, its parameter from bit 40 and
    // the data in the low 32 bits, so the ring row is 0x8000021000000000.
    constexpr uint64_t kRun = uint64_t(1) << 63;
    const Row rows[] = {
        {0x150, kRun | uint64_t(0x01) << 32, true},                      // capabilities
        {0x150, kRun | uint64_t(0x10) << 32 | uint64_t(2) << 40, true},  // V/F item of the ring
        {0x150, kRun | uint64_t(0x14) << 32, true},                      // FIVR setup
        {0x150, kRun | uint64_t(0x11) << 32 | 0x100, false},             // set a V/F item
        {0x150, kRun | uint64_t(0x15) << 32, false},                     // set the FIVR setup
        {0x150, kRun | uint64_t(0x1A) << 32, false},        // the AVX offset, read or write
        {0x150, kRun | uint64_t(0x10) << 32 | 0x1, false},  // a get carrying data
        {0x150, uint64_t(0x01) << 32, false},               // without run/busy
        {0x151, kRun | uint64_t(0x01) << 32, false},
    };
    for (const Row& row : rows) {
        // Clears the log for every row, so a write found below belongs to this row alone.
        Taken();
        EXPECT_EQ(backend_->MsrWrite(row.index, &row.value), row.passes)
            << std::hex << row.index << " " << row.value;
        const auto log = Taken();
        // The return value and the log must agree: a refused row may not have touched the msr
        // file.
        EXPECT_EQ(Has(log, "pwrite"), row.passes) << Dump(log);
    }
}

TEST_F(LinuxBackend, AllowedWritesReachTheBoard) {
    backend_->AllowWrites(true);
    const uint64_t limit = 0x00DD8000001583E8ull;
    ASSERT_TRUE(backend_->MsrWrite(0x610, &limit));
    // Compares the low 15 bits only, which are 0x3E8 (1000) for this limit.
    EXPECT_EQ(board_->Msr(0x610) & 0x7FFF, limit & 0x7FFF);
    // A PCI configuration byte changed through the window is one byte written to its file.
    uintptr_t handle = 0;
    auto* pci = static_cast<uint8_t*>(backend_->Map(0xC0010000, 0x1000, &handle));
    ASSERT_NE(pci, nullptr);
    // Called after Map so that the configuration reads that fill the window are not in the log
    // checked below.
    Taken();
    // Flipping one bit makes sure the byte differs from what the window was filled with, so there
    // is a change for Unmap to write back.
    const uint8_t latency = uint8_t(pci[0x0D] ^ 0x10);
    pci[0x0D] = latency;
    backend_->Unmap(handle, pci);
    const auto log = Taken();
    std::vector<Access> writes;
    std::copy_if(log.begin(), log.end(), std::back_inserter(writes),
                 [](const Access& a) { return a.op == "pwrite"; });
    // Exactly one write of one byte: writing back the whole window could disturb registers that
    // react to being written.
    ASSERT_EQ(writes.size(), 1u) << Dump(log);
    EXPECT_EQ(writes[0].path, "/sys/bus/pci/devices/0000:00:02.0/config");
    EXPECT_EQ(writes[0].address, 0x0Du);
    EXPECT_EQ(writes[0].length, 1u);
    uint8_t now = 0;
    board_->ReadPhys(0xC001000D, &now, 1);
    EXPECT_EQ(now, latency);
}

TEST_F(LinuxBackend, PortsOutsideTheOpenedRangesAreNeverTouched) {
    Taken();
    uint32_t value = 0;
    EXPECT_FALSE(backend_->PortRead(0x70, &value, 1));
    // A refused read sets the value to all ones, which is what an absent port gives on a PC.
    EXPECT_EQ(value, 0xFFFFFFFFu);
    // Four bytes from 0x2F reach 0x32, but only 0x2E and 0x2F were opened; the whole range must
    // lie inside, not just its first port.
    EXPECT_FALSE(backend_->PortRead(0x2F, &value, 4)) << "runs past the opened pair";
    EXPECT_FALSE(backend_->PortRead(0x80, &value, 3)) << "no such width";
    const auto log = Taken();
    EXPECT_FALSE(Has(log, "in")) << Dump(log);
}

}  // namespace

// The Linux backend's kernel32.so (its test build): firmware tables from the kernel's files,
// the named mutexes as file locks in /run/lock, the clock and CPUID through the seams.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/kvio.h"
#include "platform/os.h"
#include "sim/vboard/board.h"

namespace {

using vboard::Board;

// Provider signatures have their first character in the high byte: 0x41 is the 'A' of "ACPI".
// kFadt is the other way round, with 'F' (0x46) in the low byte, so that it matches the table's
// bytes in memory.
constexpr uint32_t kAcpi = 0x41435049;
constexpr uint32_t kSmbios = 0x52534D42;
constexpr uint32_t kFadt = 0x50434146;  // "FACP"

using LoadLibraryFn = void*(PLATFORM_STDCALL*)(const char*);
using GetProcFn = void*(PLATFORM_STDCALL*)(void*, const char*);
using TickFn = uint32_t(PLATFORM_STDCALL*)();
using SleepFn = void(PLATFORM_STDCALL*)(uint32_t);
using CreateFn = void*(PLATFORM_STDCALL*)(void*, int32_t, const char*);
using OpenFn = void*(PLATFORM_STDCALL*)(uint32_t, int32_t, const char*);
using WaitFn = uint32_t(PLATFORM_STDCALL*)(void*, uint32_t);
using ReleaseFn = int32_t(PLATFORM_STDCALL*)(void*);

// One root and one board for the library's life: its seams read the root once.
class Kernel32Binding : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/linuxhw-k32-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = new std::filesystem::path(pattern);
        std::filesystem::create_directories(*root_ / "run/lock");
        std::filesystem::create_directories(*root_ / "sys/firmware/dmi/tables");
        // An SMBIOS 3 entry point (version 3.2, revision 0) and a two-structure table.
        std::vector<uint8_t> entry = {'_', 'S', 'M', '3', '_', 0, 24, 3, 2, 0};
        // The zeros include the entry point's table size field, so the length of 12 expected by
        // the SMBIOS test has to come from the DMI file.
        entry.resize(24, 0);
        std::ofstream(*root_ / "sys/firmware/dmi/tables/smbios_entry_point", std::ios::binary)
            .write(reinterpret_cast<const char*>(entry.data()), std::streamsize(entry.size()));
        // Type 2 with handle 1, then the end marker, type 0x7F, with handle 2. Each has a 4-byte
        // header and two zero bytes closing an empty string set. The length is given as 12 because
        // the zeros would end a C string early.
        std::ofstream(*root_ / "sys/firmware/dmi/tables/DMI", std::ios::binary)
            .write("\x02\x04\x01\x00\x00\x00\x7F\x04\x02\x00\x00\x00", 12);
        board_ = new std::shared_ptr<Board>(Board::Create(Board::DefaultProfile()));
        vboard::Install(*board_);
        ::setenv("LINUXHW_DOUBLE_ROOT", root_->c_str(), 1);
        // Loaded last, once the files, the board and the root variable are in place.
        library_ = ::dlopen(LINUXHW_DOUBLE_KERNEL32, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << ::dlerror();
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(*root_); }
    template <typename Fn>
    static Fn Symbol(const char* name) {
        return reinterpret_cast<Fn>(::dlsym(library_, name));
    }
    // Takes the route a Windows program would, through LoadLibraryA and GetProcAddress, so those
    // two exports are exercised as well.
    static GetSystemFirmwareTableFn FirmwareTable() {
        void* self = Symbol<LoadLibraryFn>("LoadLibraryA")("kernel32.dll");
        return reinterpret_cast<GetSystemFirmwareTableFn>(
            Symbol<GetProcFn>("GetProcAddress")(self, "GetSystemFirmwareTable"));
    }

    static inline std::filesystem::path* root_ = nullptr;
    static inline std::shared_ptr<Board>* board_ = nullptr;
    static inline void* library_ = nullptr;
};

TEST_F(Kernel32Binding, FirmwareTablesComeFromTheKernelsFiles) {
    const GetSystemFirmwareTableFn table = FirmwareTable();
    ASSERT_NE(table, nullptr);
    // A null buffer of size 0 asks only for the length needed.
    const uint32_t length = table(kAcpi, kFadt, nullptr, 0);
    ASSERT_GT(length, 36u);
    // One byte short, and filled with 0xCC so that a partial copy would be noticed.
    std::vector<uint8_t> small(length - 1, 0xCC);
    EXPECT_EQ(table(kAcpi, kFadt, small.data(), uint32_t(small.size())), length);
    EXPECT_EQ(small[0], 0xCC) << "a buffer too small gets nothing";
    std::vector<uint8_t> fadt(length);
    EXPECT_EQ(table(kAcpi, kFadt, fadt.data(), length), length);
    EXPECT_EQ(std::memcmp(fadt.data(), "FACP", 4), 0);
    uint32_t smi = 0;
    // The SMI command port is the dword at offset 48 of the FADT.
    std::memcpy(&smi, fadt.data() + 48, 4);
    EXPECT_EQ(smi, (*board_)->SmiCommandPort());

    // The signature becomes part of a file name, so one made of path characters must not lead out
    // of the table folder. Its bytes read the same in either order.
    EXPECT_EQ(table(kAcpi, 0x2F2E2E2F, nullptr, 0), 0u) << "\"/../\" is no table name";
    EXPECT_EQ(table(kAcpi, 0x5A5A5A5A, nullptr, 0), 0u) << "no table ZZZZ";

    uint8_t smbios[64] = {};
    // An 8-byte header goes before the 12 bytes of the DMI file.
    ASSERT_EQ(table(kSmbios, 0, smbios, sizeof smbios), 8u + 12u);
    const uint8_t header[8] = {0, 3, 2, 0, 12, 0, 0, 0};
    EXPECT_EQ(std::memcmp(smbios, header, 8), 0) << "calling method, version, revision, length";
    EXPECT_EQ(smbios[8], 0x02);
}

TEST_F(Kernel32Binding, NamedMutexesAreFileLocksSharedWithOtherProcesses) {
    const auto create = Symbol<CreateFn>("CreateMutexA");
    const auto open = Symbol<OpenFn>("OpenMutexA");
    const auto wait = Symbol<WaitFn>("WaitForSingleObject");
    const auto release = Symbol<ReleaseFn>("ReleaseMutex");
    EXPECT_EQ(open(win32::kSynchronize, 0, "Global\\Access_TEST.Method"), nullptr)
        << "nobody made it yet";
    void* mutex = create(nullptr, 0, "Global\\Access_TEST.Method");
    ASSERT_NE(mutex, nullptr);
    // The backslash cannot stay in a file name and becomes an underscore.
    const auto file = *root_ / "run/lock/Global_Access_TEST.Method.lock";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(open(win32::kSynchronize, 0, "Global\\Access_TEST.Method"), mutex);

    ASSERT_EQ(wait(mutex, 0), win32::kWaitObject0);
    // The second wait raises the owner's count to two, so it takes two releases below to free the
    // mutex, and a third one fails.
    EXPECT_EQ(wait(mutex, 0), win32::kWaitObject0) << "recursive for its owner";
    uint32_t other = 0;
    // Joined at once, so the result is complete before it is read.
    std::thread([&] { other = wait(mutex, 50); }).join();
    EXPECT_EQ(other, win32::kWaitTimeout) << "another thread waits";
    int32_t foreignRelease = 1;
    std::thread([&] { foreignRelease = release(mutex); }).join();
    EXPECT_EQ(foreignRelease, 0) << "only the owner releases";
    EXPECT_EQ(release(mutex), 1);
    EXPECT_EQ(release(mutex), 1);
    EXPECT_EQ(release(mutex), 0) << "released twice already";

    // Another process of this backend holds the lock file.
    const int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // flock belongs to the open file description, so this separate open conflicts with the
    // library's lock just as another process would.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const uint64_t before = (*board_)->NowUs();
    EXPECT_EQ(wait(mutex, 100), win32::kWaitTimeout);
    // 100 ms is 100000 microseconds of simulated time.
    EXPECT_GE((*board_)->NowUs() - before, 100000u) << "the wait ran on the board's clock";
    ::flock(fd, LOCK_UN);
    EXPECT_EQ(wait(mutex, 100), win32::kWaitObject0);
    // Once the library has the mutex it holds the file lock too; after the release the same call
    // succeeds.
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "held for the other process too";
    EXPECT_EQ(release(mutex), 1);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
}

TEST_F(Kernel32Binding, ClockAndCpuidGoThroughTheSeams) {
    const uint32_t start = Symbol<TickFn>("GetTickCount")();
    Symbol<SleepFn>("Sleep")(1000);
    // Exactly 1000, since the board's clock moves only as far as it is told. The unsigned
    // difference also holds across a counter wrap.
    EXPECT_EQ(Symbol<TickFn>("GetTickCount")() - start, 1000u);
    uint32_t regs[4] = {};
    Symbol<void(PLATFORM_STDCALL*)(uint32_t, uint32_t, uint32_t*)>("BoardCpuid")(0, 0, regs);
    // Index 1 is EBX, which for leaf 0 holds the first four characters of the vendor string.
    EXPECT_EQ(regs[1], 0x756E6547u) << "the board's vendor string";
}

}  // namespace

namespace {

KvioStepRecord g_seen{};
int g_calls = 0;

// Takes the record by value, as the callback convention passes it, and keeps a copy for the test
// to compare.
void PLATFORM_STDCALL Step(KvioStepRecord record) {
    g_seen = record;
    ++g_calls;
}

// KVIO.so of the test build: no physical memory to allocate, the step callback in process.
TEST(LinuxKvio, AllocatesNothingAndCallsTheStepCallbackInProcess) {
    void* kvio = ::dlopen(LINUXHW_DOUBLE_KVIO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(kvio, nullptr) << ::dlerror();
    using AllocateFn = uintptr_t(PLATFORM_STDCALL*)(uint32_t, uintptr_t*);
    using StepCallbackFn = int32_t(PLATFORM_STDCALL*)(uintptr_t, KvioStepRecord);
    const auto allocate = reinterpret_cast<AllocateFn>(::dlsym(kvio, "AllocatePhysMemory"));
    const auto step = reinterpret_cast<StepCallbackFn>(::dlsym(kvio, "SEG32_CALLBACK"));
    ASSERT_NE(allocate, nullptr);
    ASSERT_NE(step, nullptr);
    uintptr_t handle = 0xCC;
    // The handle starts at 0xCC, so the zero checked next shows it was cleared.
    EXPECT_EQ(allocate(0x10000, &handle), 0u);
    EXPECT_EQ(handle, 0u);
    KvioStepRecord record{};
    // Every byte differs from its neighbours, so a shifted or cut record would not compare equal.
    for (uint8_t i = 0; i < sizeof record.bytes; ++i) {
        record.bytes[i] = uint8_t(0xA0 + i);
    }
    EXPECT_EQ(step(reinterpret_cast<uintptr_t>(&Step), record), 1);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(std::memcmp(g_seen.bytes, record.bytes, sizeof record.bytes), 0);
    // The value 1 is not a function address. The call still reports success, but g_calls must stay
    // at 1.
    EXPECT_EQ(step(1, record), 1) << "a cookie is not called";
    EXPECT_EQ(g_calls, 1);
}

}  // namespace

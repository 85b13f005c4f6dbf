// KVIO.so of the test build after its gates: on another board (--any-board), asking for writes
// leaves the backend read-only, so an MSR write never reaches the msr device.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/callconv.h"
#include "sim/vboard/board.h"

namespace {

using CheckGatesFn = int32_t (*)(uint32_t flags, char* text, uint32_t size);
using AllowWritesFn = void (*)(int32_t allow);
using WriteMsrFn = int32_t(PLATFORM_STDCALL*)(uint32_t index, uint64_t* value);

// A flag passed into the gate check. kGateReadOnly below is also 1 but is the check's result.
constexpr uint32_t kGateAnyBoard = 1;
constexpr int32_t kGateReadOnly = 1;
constexpr uint32_t kMiscEnableMsr = 0x1A0;

// Passes the gates with a foreign board's name in the fake DMI files, asks for writes, and then
// tries an MSR write that must fail.
TEST(LinuxKvioGates, AnotherBoardStaysReadOnlyWhenWritesAreAskedFor) {
    char pattern[] = "/tmp/linuxhw-gates-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    for (const char* folder : {"proc/self", "run/lock", "dev/cpu/0", "sys/class/dmi/id"}) {
        std::filesystem::create_directories(root / folder);
    }
    std::ofstream(root / "dev/cpu/0/msr") << "";
    // User 0 with a full capability set, so a lack of privilege is not what limits the result to
    // read-only.
    std::ofstream(root / "proc/self/status") << "Uid:\t0\t0\t0\t0\nCapEff:\t000001ffffffffff\n";
    std::ofstream(root / "sys/class/dmi/id/board_vendor") << "XELO\n";
    std::ofstream(root / "sys/class/dmi/id/board_name") << "B660-X\n";
    std::ofstream(root / "proc/iomem") << "00001000-0009ffff : System RAM\n"
                                          "00100000-0fffffff : System RAM\n";
    const auto board = vboard::Board::Create(vboard::Board::DefaultProfile());
    vboard::Install(board);
    ::setenv("LINUXHW_DOUBLE_ROOT", root.c_str(), 1);
    ::setenv("LINUXHW_DOUBLE_LOG", (root / "log").c_str(), 1);
    // The root and log variables are set before this, because the library's seams take their paths
    // from the environment.
    void* kvio = ::dlopen(LINUXHW_DOUBLE_KVIO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(kvio, nullptr) << ::dlerror();
    const auto checkGates = reinterpret_cast<CheckGatesFn>(::dlsym(kvio, "LINUXHW_CheckGates"));
    const auto allowWrites = reinterpret_cast<AllowWritesFn>(::dlsym(kvio, "LINUXHW_AllowWrites"));
    const auto writeMsr = reinterpret_cast<WriteMsrFn>(::dlsym(kvio, "KVIO_WriteMSR"));
    ASSERT_TRUE(checkGates != nullptr && allowWrites != nullptr && writeMsr != nullptr);

    char text[1024] = {};
    // The call succeeds in read-only mode, and its text must name the board that was found.
    ASSERT_EQ(checkGates(kGateAnyBoard, text, sizeof text), kGateReadOnly) << text;
    EXPECT_NE(std::string(text).find("\"B660-X\""), std::string::npos) << text;
    // Returns nothing, so whether it was ignored shows only in the write that follows.
    allowWrites(1);
    uint64_t value = 0x850089;
    EXPECT_EQ(writeMsr(kMiscEnableMsr, &value), 0);
    std::stringstream log;
    // The library records its accesses in the file named by LINUXHW_DOUBLE_LOG. The failed return
    // alone would not prove that the device was left untouched.
    log << std::ifstream(root / "log").rdbuf();
    EXPECT_EQ(log.str().find("pwrite /dev/cpu/0/msr"), std::string::npos) << log.str();
    std::filesystem::remove_all(root);
}

}  // namespace

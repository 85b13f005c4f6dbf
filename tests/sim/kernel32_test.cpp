// The kernel32 stand-in: module lookup, debug strings, CPUID from the profile, and the default
// board installed for a host that never installs one.
#include <cstdlib>
#include <fstream>

#include "platform/cpuid_instruction.h"
#include "platform/os.h"
#include "tests/sim/board_fixture.h"

extern "C" void PLATFORM_STDCALL BoardCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);

namespace simtest {
namespace {

using Kernel32Test = BoardTest;

TEST_F(Kernel32Test, OnlyKernel32LoadsAndExportsItsFunctions) {
    void* module = LoadLibraryA("KERNEL32.DLL");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(LoadLibraryA("kernel32.dll"), module);
    EXPECT_EQ(LoadLibraryA("user32.dll"), nullptr);
    EXPECT_EQ(GetProcAddress(module, "GetTickCount"), reinterpret_cast<void*>(&GetTickCount));
    EXPECT_EQ(GetProcAddress(module, "NoSuchFunction"), nullptr);
    int other = 0;
    EXPECT_EQ(GetProcAddress(&other, "GetTickCount"), nullptr);
}

TEST_F(Kernel32Test, DebugStringsAreCollectedExactlyAsPassed) {
    vboard::ClearDebugStrings();
    OutputDebugStringA("C_ITEM::GetItem\n");
    OutputDebugStringA("two\nlines");
    OutputDebugStringA("");
    EXPECT_EQ(vboard::DebugStrings(),
              (std::vector<std::string>{"C_ITEM::GetItem\n", "two\nlines", ""}));
    EXPECT_EQ(board_->Count(vboard::OpKind::DebugString), 3u);
}

TEST_F(Kernel32Test, CpuidAnswersFromTheProfile) {
    uint32_t r[4];
    BoardCpuid(0, 0, r);
    char vendor[13] = {};
    std::memcpy(vendor, &r[1], 4);
    std::memcpy(vendor + 4, &r[3], 4);
    std::memcpy(vendor + 8, &r[2], 4);
    EXPECT_STREQ(vendor, "GenuineIntel");
    BoardCpuid(1, 0, r);
    const uint32_t family = (r[0] >> 8) & 0xF;
    EXPECT_EQ(family, 6u);
    BoardCpuid(6, 0, r);
    EXPECT_EQ(r[0] & 1, 1u) << "digital thermal sensor";
}

TEST_F(Kernel32Test, CpuidBeyondTheHighestLeafAnswersTheHighestBasicLeaf) {
    auto profile = vboard::Board::DefaultProfile();
    profile["cpuid"] = {{{"leaf", 0}, {"eax", 7}},
                        {{"leaf", 1}, {"eax", "0x000B0671"}},
                        {{"leaf", 7}, {"subleaf", 0}, {"eax", 70}},
                        {{"leaf", 7}, {"subleaf", 1}, {"eax", 71}},
                        {{"leaf", "0x80000000"}, {"eax", "0x80000001"}}};
    Use(profile);
    const struct {
        uint32_t leaf;
        uint32_t subleaf;
        uint32_t eax;
    } cases[] = {
        {0x17, 0, 70},                   // above the highest basic leaf: leaf 7 answers
        {0x17, 1, 71},                   // with the subleaf given
        {0x80000008, 0, 70},             // above the highest extended leaf too
        {7, 1, 71},          {7, 2, 0},  // a subleaf the table lacks, inside the range
        {3, 0, 0},                       // a leaf the table lacks, inside the range
        {1, 5, 0x000B0671},              // a leaf without subleaves ignores ECX
    };
    for (const auto& c : cases) {
        uint32_t r[4] = {1, 1, 1, 1};
        BoardCpuid(c.leaf, c.subleaf, r);
        EXPECT_EQ(r[0], c.eax) << std::hex << c.leaf << "." << c.subleaf;
    }
}

// A leaf left to the machine answers what the processor itself does (the Windows build executes
// CPUID), and a saved board keeps it that way.
TEST_F(Kernel32Test, AHostLeafAnswersTheMachinesProcessor) {
    auto profile = vboard::Board::DefaultProfile();
    profile["cpuid"] = {{{"leaf", 0}, {"eax", 7}}, {{"leaf", 6}, {"host", true}}};
    Use(profile);
    uint32_t board[4] = {};
    uint32_t machine[4] = {};
    BoardCpuid(6, 0, board);
    ExecuteCpuid(6, 0, machine);
    EXPECT_EQ(std::vector<uint32_t>(board, board + 4), std::vector<uint32_t>(machine, machine + 4));
    BoardCpuid(0, 0, board);
    EXPECT_EQ(board[0], 7u) << "the other leaves still answer from the profile";

    const auto saved = board_->SaveState();
    EXPECT_EQ(saved["cpuid"][1], (nlohmann::ordered_json{{"leaf", "0x00000006"}, {"host", true}}));
    EXPECT_THROW(vboard::Board::Create(nlohmann::ordered_json::parse(
                     R"({"cpuid": [{"leaf": 6, "host": true, "eax": 1}]})")),
                 vboard::ProfileError);
}

// VBOARD_PROFILE names the board a process gets when nobody installs one.
TEST(Kernel32Default, TheFirstUseBoardIsTheOneVboardProfileNames) {
    const std::string path = ::testing::TempDir() + "vboard_first_use.json";
    std::ofstream(path) << R"({"clockUs": 5000000})";
    vboard::Install(nullptr);
    ASSERT_EQ(setenv("VBOARD_PROFILE", path.c_str(), 1), 0);
    uint32_t v = 0;
    GetPortVal(0x1800, &v, 4);
    unsetenv("VBOARD_PROFILE");
    ASSERT_NE(vboard::Installed(), nullptr);
    EXPECT_GE(vboard::Installed()->NowUs(), 5000000u);
    vboard::Install(nullptr);
}

TEST(Kernel32Default, AHostThatInstallsNoBoardGetsTheDefaultBoard) {
    vboard::Install(nullptr);
    uint32_t v = 0;
    GetPortVal(0x1800, &v, 4);
    ASSERT_NE(vboard::Installed(), nullptr);
    EXPECT_NE(v & (1u << 21), 0u);
    EXPECT_EQ(vboard::Installed()->Count(vboard::OpKind::PortRead), 1u);
    vboard::Install(nullptr);
}

}  // namespace
}  // namespace simtest

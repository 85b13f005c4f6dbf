// The forwarding test driver (forwarding/KVIO.so) and the kernel32 stand-in opened by path, as a
// host opens them: the driver has only the ten driver functions, its board is the profile that
// VBOARD_PROFILE names, and the kernel32 stand-in's waits run on that same board. The check is
// the package's energy counter: it advances at the profile's draw over a Sleep of kernel32, and
// would stand still if kernel32 had a board of its own. This process links no part of the board.
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/callconv.h"
#include "tests/support/program_run.h"

namespace {

typedef int32_t(PLATFORM_STDCALL* ReadMsrFn)(uint32_t index, uint64_t* value);
typedef uint32_t(PLATFORM_STDCALL* TickCountFn)(void);
typedef void(PLATFORM_STDCALL* SleepFn)(uint32_t milliseconds);

constexpr uint32_t kPowerUnitMsr = 0x606;
constexpr uint32_t kEnergyStatusMsr = 0x611;

void* Symbol(void* library, const char* name) {
    void* symbol = dlsym(library, name);
    EXPECT_NE(symbol, nullptr) << name << ": " << dlerror();
    return symbol;
}

TEST(ForwardingDriver, AnswersFromTheNamedProfileOnTheKernel32StandInsClock) {
    testsupport::ScratchFolder scratch("forwarding-kvio");
    const std::string profile = (scratch.Dir() / "board.json").string();
    std::ofstream(profile) << R"({"power": {"loadMilliwatts": 20000}})";
    ASSERT_EQ(setenv("VBOARD_PROFILE", profile.c_str(), 1), 0);

    void* driver = dlopen(FORWARDING_KVIO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(driver, nullptr) << dlerror();
    void* kernel32 = dlopen(KERNEL32_STAND_IN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(kernel32, nullptr) << dlerror();

    for (const char* name : {"GetPortVal", "SetPortVal", "KVIO_ReadMSR", "KVIO_WriteMSR",
                             "MapPhysToLin", "UnmapPhysicalMemory", "AllocatePhysMemory",
                             "FreePhysMemory", "SetPortValReg", "SEG32_CALLBACK"}) {
        Symbol(driver, name);
    }
    for (const char* name : {"VBOARD_TestEquipment", "VBOARD_Start", "VBOARD_Save"}) {
        EXPECT_EQ(dlsym(driver, name), nullptr) << name << " is exported";
    }

    const auto readMsr = reinterpret_cast<ReadMsrFn>(Symbol(driver, "KVIO_ReadMSR"));
    const auto tickCount = reinterpret_cast<TickCountFn>(Symbol(kernel32, "GetTickCount"));
    const auto sleep = reinterpret_cast<SleepFn>(Symbol(kernel32, "Sleep"));
    ASSERT_TRUE(readMsr != nullptr && tickCount != nullptr && sleep != nullptr);

    uint64_t units = 0;
    uint64_t before = 0;
    uint64_t after = 0;
    ASSERT_EQ(readMsr(kPowerUnitMsr, &units), 1);
    ASSERT_EQ(readMsr(kEnergyStatusMsr, &before), 1);
    const uint32_t startTicks = tickCount();
    sleep(1000);
    const uint32_t elapsedMs = tickCount() - startTicks;
    ASSERT_EQ(readMsr(kEnergyStatusMsr, &after), 1);

    ASSERT_GE(elapsedMs, 1000u);
    ASSERT_LT(elapsedMs, 1010u);
    // The counter counts 1/2^ESU J; over elapsedMs at 20 W it gains 20 * elapsedMs / 1000 J.
    const double joules = double((after - before) & 0xFFFFFFFF) / double(1u << (units >> 8 & 0x1F));
    EXPECT_NEAR(joules, 20.0 * elapsedMs / 1000.0, 0.01)
        << "energy counter before " << before << ", after " << after;
}

}  // namespace

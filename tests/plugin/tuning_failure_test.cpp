// Tuning items say so when the hardware or the processor did not do what was asked: a failed
// SMBus transfer, a mailbox command that failed or timed out, an MSR write the processor
// refused, a pad that could not be mapped. A failed get reports value 0. A sequence that has
// already changed hardware when a later step fails says in the trace what was written.
#include <functional>

#include <gtest/gtest.h>

#include "tests/plugin/tuning_fixture.h"
#include "tests/support/scenario.h"

namespace {

using namespace tuningtest;
using scenario::WithBoard;
using vboard::Board;
using Json = nlohmann::ordered_json;

Json Variant(const char* name) {
    return testboard::Variant(name);
}

// The processor refuses writes of one MSR (#GP); reads still work.
Json WithMsrWriteFault(uint32_t msr) {
    auto p = testboard::Default();
    p["faults"]["msrWriteFaults"] = Json::array({msr});
    return p;
}

// The page of the pads of group 0 (0x08000013 … 0x08000015) cannot be mapped.
Json WithPadPageRefused() {
    auto p = testboard::Default();
    p["faults"]["refusedMaps"] = Json::array({{{"begin", "0xE06E0000"}, {"end", "0xE06E1000"}}});
    return p;
}

// A get (value < 0: none) or a set of one item, after `prepare` ran through the host.
struct Case {
    const char* what;
    Json profile;
    uint32_t id;
    bool get;
    uint32_t value;
    uint32_t operation;
    std::function<void(Board&, const PluginHost&)> prepare = {};
    // A mailbox command that must not have been sent after the failure (0: not checked).
    uint8_t mailboxCommandNotSent = 0;
};

std::vector<Case> Cases() {
    auto select = [](uint32_t id, uint32_t slot) {
        return [id, slot](Board&, const PluginHost& host) {
            ASSERT_EQ(host.Set(id, slot, 0).status, ITEM_STATUS_OK);
        };
    };
    // Slot 1 staged at index 5, then the commit slot selected.
    auto stage = [](uint32_t selectId, uint32_t ratioId) {
        return [selectId, ratioId](Board&, const PluginHost& host) {
            ASSERT_EQ(host.Set(selectId, 1, 0).status, ITEM_STATUS_OK);
            ASSERT_EQ(host.Set(ratioId, 5, kApply).status, ITEM_STATUS_OK);
            ASSERT_EQ(host.Set(selectId, 255, 0).status, ITEM_STATUS_OK);
        };
    };
    auto vanish = [](uint8_t device) {
        return [device](Board& board, const PluginHost&) {
            board.SetSmbusDevicePresent(device, false);
        };
    };
    return {
        {"DRAM get, rails device absent", WithoutSmbusDevice("0x10"), kDram, true, 0, 0},
        {"DRAM set, rails device absent", WithoutSmbusDevice("0x10"), kDram, false, 44, kApply},
        {"CPU input set, rails device absent", WithoutSmbusDevice("0x10"), kCpuInput, false, 31,
         kApply},
        {"VRM core get, controller absent at load", WithoutSmbusDevice("0x20"), kVrmCore, true, 0,
         0},
        {"VRM graphics get, controller absent at load", WithoutSmbusDevice("0x20"),
         kGraphicsVoltage, true, 0, 0},
        {"VRM core get, controller gone after load", testboard::Default(), kVrmCore, true, 0, 0,
         vanish(0x20)},
        {"AVX get, read half fails", WithMailboxFailure("0x1A", "read", "0x01"), kAvx, true, 0, 0},
        {"AVX set, write half fails", WithMailboxFailure("0x1A", "write", "0x01"), kAvx, false, 3,
         kApply},
        {"AVX set, write times out", WithMailboxFailure("0x1A", "write", "timeout"), kAvx, false, 3,
         kApply},
        {"graphics get, read times out", WithMailboxFailure("0x10", "read", "timeout"), kGraphics,
         true, 0, 0},
        {"efficient ratio get without MSR 0x650", Variant("no-efficient-cores"), kEffRatio, true, 0,
         0},
        {"efficient commit without MSR 0x650", Variant("no-efficient-cores"), kEffRatio, false, 0,
         kApply, select(kEffSelect, 255)},
        {"efficient commit, MSR 0x650 write refused", WithMsrWriteFault(0x650), kEffRatio, false, 0,
         kApply, stage(kEffSelect, kEffRatio)},
        {"performance commit, MSR 0x1AD write refused", WithMsrWriteFault(0x1AD), kPerfRatio, false,
         0, kApply, stage(kPerfSelect, kPerfRatio), 0x11},
        {"ring set, MSR 0x620 write refused",
         WithMsrWriteFault(0x620),
         kRing,
         false,
         30,
         kApply,
         {},
         0x11},
        {"pad rail get, pad page refused", WithPadPageRefused(), kSmallRail, true, 0, 0},
        {"pad rail set, pad page refused", WithPadPageRefused(), kSmallRail, false, 1, kApply},
    };
}

TEST(TuningFailure, FailedHardwareAndMailboxAnswerFailedAndReportNoValue) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        WithBoard(c.profile, [&](Board& board) {
            PluginHost host;
            if (c.prepare) {
                c.prepare(board, host);
            }
            const size_t commands = board.OcMailboxLog().size();
            const auto smbusWrites = [&] {
                size_t n = 0;
                for (const auto& t : board.SmbusLog()) {
                    n += !t.read && t.acknowledged ? 1 : 0;
                }
                return n;
            };
            const size_t writesBefore = smbusWrites();
            const PluginHost::Answer answer =
                c.get ? host.Get(c.id) : host.Set(c.id, c.value, c.operation);
            EXPECT_EQ(answer.status, ITEM_STATUS_FAILED);
            if (c.get) {
                EXPECT_EQ(answer.value, 0u) << "a failed get reports no invented value";
            } else {
                EXPECT_EQ(smbusWrites(), writesBefore) << "no device took a write";
            }
            if (c.mailboxCommandNotSent != 0) {
                // The sequence stopped at the failure: nothing further was sent.
                const auto log = board.OcMailboxLog();
                for (size_t i = commands; i < log.size(); ++i) {
                    EXPECT_NE(log[i].command, c.mailboxCommandNotSent);
                }
            }
        });
    }
}

TEST(TuningFailure, AFailingHalfLeavesTheOtherHalfWorking) {
    WithBoard(WithMailboxFailure("0x1A", "write", "0x01"), [](Board& board) {
        PluginHost host;
        const auto get = host.Get(kAvx);
        EXPECT_EQ(get.status, ITEM_STATUS_OK);
        EXPECT_EQ(get.value, 0u);
        EXPECT_EQ(host.Set(kAvx, 4, kApply).status, ITEM_STATUS_FAILED);
        EXPECT_EQ((board.OcMailboxAvxOffset() >> 5) & 0x1F, 0u)
            << "the failed write changed nothing";
    });
    // A command that times out hangs the mailbox: later requests find it busy.
    WithBoard(WithMailboxFailure("0x1A", "write", "timeout"), [](Board&) {
        PluginHost host;
        EXPECT_EQ(host.Set(kAvx, 4, kApply).status, ITEM_STATUS_FAILED);
        EXPECT_EQ(host.Get(kAvx).status, ITEM_STATUS_FAILED);
        EXPECT_TRUE(Traced("C_AVX_OFFSET_ITEM::SetItem error code:0x80000012"));
    });
}

// The regulator items that could not read their mode at load also refuse in-range values and
// never read the device again; "DRAM Voltage" still works without the controller.
TEST(TuningFailure, RegulatorWithoutModeAtLoadFailsEveryCall) {
    WithBoard(WithoutSmbusDevice("0x20"), [](Board& board) {
        PluginHost host;
        const size_t transfers = board.SmbusLog().size();
        for (uint32_t id : {kVrmCore, kGraphicsVoltage}) {
            EXPECT_EQ(host.Get(id).status, ITEM_STATUS_FAILED);
            EXPECT_EQ(host.Set(id, 0, kApply | kSave).status, ITEM_STATUS_FAILED);
        }
        EXPECT_EQ(board.SmbusLog().size(), transfers);
        EXPECT_EQ(host.Set(kDram, 44, kApply).status, ITEM_STATUS_OK);
        EXPECT_EQ(board.SmbusRegister(0x10, 3), 0x04);
    });
}

// Inputs are checked before the first write; a later step that fails after a write leaves
// the status failed and a trace of what was written.
TEST(TuningPartialWrite, CommitsThatStopAfterTheirMsrWriteSayWhatWasWritten) {
    struct PartialCase {
        const char* what;
        const char* failing;  // mailbox command
        uint32_t msr;
        std::function<void(const PluginHost&)> run;
        uint64_t written;  // the MSR's bits the sequence wrote (masked)
        uint64_t mask;
        const char* trace;
    };
    const PartialCase cases[] = {
        {"ratio commit, MaxOcRatio write refused", "0x11", 0x1AD,
         [](const PluginHost& host) {
             host.Set(kPerfSelect, 0, 0);
             host.Set(kPerfRatio, 20, kApply);  // ratio 54
             host.Set(kPerfSelect, 255, 0);
             EXPECT_EQ(host.Set(kPerfRatio, 0, kApply).status, ITEM_STATUS_FAILED);
         },
         54, 0xFF, "C_TURBO_RATIO_ITEM::SetItem commit failed after MSR 0x1AD was written with 0x"},
        {"ratio commit, domain read refused", "0x10", 0x1AD,
         [](const PluginHost& host) {
             host.Set(kPerfSelect, 3, 0);
             host.Set(kPerfRatio, 10, kApply);  // ratio 44
             host.Set(kPerfSelect, 255, 0);
             EXPECT_EQ(host.Set(kPerfRatio, 0, kApply).status, ITEM_STATUS_FAILED);
         },
         44ull << 24, 0xFFull << 24,
         "C_TURBO_RATIO_ITEM::SetItem commit failed after MSR 0x1AD was written with 0x"},
        {"ring ratio, domain write refused", "0x11", 0x620,
         [](const PluginHost& host) {
             EXPECT_EQ(host.Set(kRing, 30, kApply).status, ITEM_STATUS_FAILED);
         },
         38u << 8 | 38u, 0x7F7F,
         "C_RING_RATIO_ITEM::SetItem failed after MSR 0x620 was written with ratio 38"},
    };
    for (const PartialCase& c : cases) {
        SCOPED_TRACE(c.what);
        WithBoard(WithMailboxFailure(c.failing, "both", "0x07"), [&](Board& board) {
            PluginHost host;
            const size_t before = MsrWrites(board, c.msr).size();
            c.run(host);
            const auto writes = MsrWrites(board, c.msr);
            ASSERT_EQ(writes.size(), before + 1) << "one write of the MSR";
            EXPECT_EQ(writes.back().value & c.mask, c.written);
            EXPECT_EQ(board.Msr(c.msr) & c.mask, c.written) << "the processor runs with it";
            const auto lines = TraceLines(c.trace);
            ASSERT_EQ(lines.size(), 1u);
            if (c.msr == 0x1AD) {
                char full[24];
                std::snprintf(full, sizeof full, "0x%016llX",
                              static_cast<unsigned long long>(writes.back().value));
                EXPECT_NE(lines[0].find(full), std::string::npos) << lines[0];
            }
        });
    }
}

}  // namespace

namespace {

using namespace tuningtest;
using scenario::WithBoard;
using vboard::Board;

// The regulator controller stops taking writes part way through a set: the status is failed
// and the trace counts the registers already written.
TEST(TuningPartialWrite, RegulatorSetsThatStopPartWaySayHowFarTheyGot) {
    struct PartialCase {
        const char* variant;
        uint32_t index;
        uint32_t accepted;                                 // writes the controller takes
        std::vector<std::pair<uint8_t, uint8_t>> changed;  // register, value after the set
        uint8_t untouched;                                 // a register the set never reached
    };
    const PartialCase cases[] = {
        // Absolute mode: 0x1D (select bit 4), then 0x1E, then the code in 0x14.
        {"default", 100, 1, {{0x1D, 0x50}}, 0x14},
        {"default", 100, 2, {{0x1D, 0x50}}, 0x14},
        // Offset mode: 0x1D, 0x1E, then 0x07 … 0x0A; index 130 is code 3.
        {"vr-offset-mode", 130, 3, {{0x07, 0x03}}, 0x08},
    };
    for (const PartialCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.variant << " after " << c.accepted);
        auto profile = std::string(c.variant) == "default" ? testboard::Default()
                                                           : testboard::Variant(c.variant);
        for (auto& device : profile["smbus"]["devices"]) {
            if (device["address"] == "0x20") {
                device["acceptedWrites"] = c.accepted;
            }
        }
        WithBoard(profile, [&](Board& board) {
            PluginHost host;
            const uint8_t before = *board.SmbusRegister(0x20, c.untouched);
            EXPECT_EQ(host.Set(kVrmCore, c.index, kApply).status, ITEM_STATUS_FAILED);
            for (auto [reg, value] : c.changed) {
                EXPECT_EQ(board.SmbusRegister(0x20, reg), value) << int(reg);
            }
            EXPECT_EQ(board.SmbusRegister(0x20, c.untouched), before);
            char line[80];
            std::snprintf(line, sizeof line,
                          "C_VRM_VOLTAGE::SetItem failed after %u register writes to device 0x20",
                          c.accepted);
            EXPECT_EQ(TraceLines(line).size(), 1u) << line;
        });
    }
}

}  // namespace

namespace {

using namespace tuningtest;
using scenario::WithBoard;
using vboard::Board;

// A FIVR command that fails is traced and the voltage is still written; the configuration is
// not written back from a read that failed.
TEST(InternalVoltageFivr, FailuresAreTracedAndTheVoltageIsWritten) {
    struct Case {
        const char* failing;  // FIVR mailbox command
        uint32_t id;
        uint8_t domain;
        const char* trace;
        bool fivrWriteSent;
    };
    const Case cases[] = {
        {"0x14", kCoreSvid, 0, "GetFivrConfig error!!! error code:0x5 ", false},
        {"0x15", kCoreSvid, 0, "SetFivrConfig error!!! error code:0x5 ", true},
        {"0x14", kCacheSvid, 2, "GetFivrConfig error!!! error code:0x5 ", false},
        {"0x15", kSaVoltage, 4, "SetFivrConfig error!!! error code:0x5 ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.failing << " " << std::hex << c.id);
        WithBoard(WithMailboxFailure(c.failing, "both", "0x05"), [&](Board& board) {
            PluginHost host;
            const uint32_t fivr = board.OcMailboxFivr();
            const size_t commands = board.OcMailboxLog().size();
            // Offset +50 mV on the core and cache domains, +50 mV on the system agent.
            const uint32_t index = c.domain == 4 ? 50 : 999 + 50;
            EXPECT_EQ(SetBlock(host, c.id, {0, index, kEnd}), ITEM_STATUS_OK);
            EXPECT_EQ((board.OcMailboxDomain(c.domain)->vf >> 21) & 0x7FF, 51u)
                << "the processor took the offset (51/1024 V)";
            EXPECT_EQ(TraceLines(c.trace).size(), 1u) << c.trace;
            EXPECT_EQ(board.OcMailboxFivr(), fivr) << "the failed FIVR command changed nothing";
            const auto log = board.OcMailboxLog();
            size_t fivrWrites = 0;
            for (size_t i = commands; i < log.size(); ++i) {
                fivrWrites += log[i].command == 0x15 ? 1 : 0;
            }
            EXPECT_EQ(fivrWrites, c.fivrWriteSent ? 1u : 0u);
        });
    }
}

// A save with apply of a further rail whose device does not answer saves nothing: the
// firmware would apply the saved voltage at the next boot. A save alone still saves.
TEST(MiscVoltageAbsentDevice, SaveWithApplySavesNothing) {
    struct Case {
        uint32_t id;
        uint32_t offset;  // of the two-byte field in the overclocking variable
        uint32_t index;
    };
    const Case cases[] = {{kDram, 422, 44}, {kCpuInput, 402, 31}, {kPllTermination, 414, 26}};
    const std::string ocmr = "VARSTORE_OCMR_SETTINGS_NAME";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        WithBoard(WithoutSmbusDevice("0x10"), [&](Board& board) {
            PluginHost host;
            const auto field = [&] {
                return testboard::VariableByte(board, ocmr, testboard::kOcmrGuid, c.offset) |
                       testboard::VariableByte(board, ocmr, testboard::kOcmrGuid, c.offset + 1)
                           << 8;
            };
            const int before = field();
            ASSERT_NE(before, int(c.index + 1));
            const size_t setsBefore = testboard::Sets(board).size();
            EXPECT_EQ(host.Set(c.id, c.index, kSave | kApply).status, ITEM_STATUS_FAILED);
            EXPECT_EQ(field(), before) << "nothing saved";
            EXPECT_EQ(testboard::Sets(board).size(), setsBefore) << "no variable write sent";
            for (const auto& t : board.SmbusLog()) {
                EXPECT_FALSE(!t.read && t.acknowledged) << "no device took a write";
            }
            EXPECT_EQ(host.Set(c.id, c.index, kSave).status, ITEM_STATUS_OK);
            EXPECT_EQ(field(), int(c.index + 1)) << "a save alone is kept for the next boot";
        });
    }
}

}  // namespace

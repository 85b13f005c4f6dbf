// Two threads setting the graphics ratio at once: the mailbox ratio, the byte at 0xFEDC5994 and
// the saved copy in the settings variable are changed as one, so they never disagree.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "tests/plugin/tuning_fixture.h"
#include "tests/support/scenario.h"

namespace {

using namespace tuningtest;
using scenario::WithBoard;
using vboard::Board;

constexpr uint64_t kRatioByte = 0xFEDC5994;
constexpr uint32_t kSavedRatioOffset = 53;
const std::string kOcmr = "VARSTORE_OCMR_SETTINGS_NAME";
constexpr uint32_t kSets = 200;  // by each thread

TEST(TuningThreads, TwoGraphicsRatioSetsLeaveByteAndVariableAgreeing) {
    WithBoard(testboard::Default(), [](Board& board) {
        PluginHost host;
        board.ClearLog();
        // The mailbox waits are board time: a clock thread makes them short, so one set's
        // mailbox requests can fall between the byte and variable writes of the other.
        std::atomic<bool> done = false;
        std::thread clock([&] {
            while (!done) {
                board.AdvanceUs(1000);
            }
        });
        // Each thread alternates between two ratios of its own, so consecutive writes differ.
        std::vector<std::thread> threads;
        std::atomic<int> ready = 0;
        for (uint32_t base : {10u, 40u}) {
            threads.emplace_back([&host, &ready, base] {
                ++ready;
                while (ready < 2) {
                }
                for (uint32_t i = 0; i < kSets; ++i) {
                    EXPECT_EQ(host.Set(kGraphics, base + (i & 1), kApply | kSave).status,
                              ITEM_STATUS_OK);
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        done = true;
        clock.join();
        // Each byte write is followed by the variable write of the same ratio, before any
        // other byte write and before the other thread's next mailbox request.
        std::vector<uint64_t> bytes;
        std::vector<uint32_t> saved;
        bool pendingByte = false;
        int mailboxBetween = 0;
        for (const vboard::LogEntry& e : board.Log()) {
            if (e.kind == vboard::OpKind::MemoryWrite && e.address == kRatioByte) {
                EXPECT_FALSE(pendingByte) << "two byte writes without a variable write between";
                pendingByte = true;
                bytes.push_back(e.value);
            } else if (e.kind == vboard::OpKind::Smi) {
                pendingByte = false;
            } else if (pendingByte && e.kind == vboard::OpKind::MsrWrite && e.address == 0x150) {
                ++mailboxBetween;
            }
        }
        EXPECT_EQ(mailboxBetween, 0) << "mailbox requests between a byte and its variable write";
        for (const auto& r : board.MailboxLog()) {
            if (r.command == 0x80000007 && r.name == kOcmr && r.offset == kSavedRatioOffset) {
                saved.push_back(r.data);
            }
        }
        ASSERT_EQ(bytes.size(), 2 * kSets);
        ASSERT_EQ(saved.size(), bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i) {
            EXPECT_EQ(saved[i], bytes[i]) << i;
        }
        uint8_t byte = 0;
        board.ReadPhys(kRatioByte, &byte, 1);
        EXPECT_EQ(testboard::VariableByte(board, kOcmr, testboard::kOcmrGuid, kSavedRatioOffset),
                  byte);
        EXPECT_EQ(board.OcMailboxDomain(1)->vf & 0xFF, byte) << "and the mailbox's ratio";
    });
}

}  // namespace

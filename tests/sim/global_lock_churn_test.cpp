// The firmware's extra uses of the lock word: it takes the word between the OS's read and its
// compare-exchange, it asks for a lock the OS has just taken, and once it has set pending it
// waits for the release signal and nothing else.
#include <atomic>

#include "tests/sim/board_fixture.h"

namespace simtest {
namespace {

constexpr uint32_t kOwned = 2;
constexpr uint32_t kOwnedPending = 3;
constexpr uint16_t kPm1a = 0x1800;

class LockChurnTest : public BoardTest {
protected:
    void UseFirmwareLock(const char* key, uint32_t every) {
        nlohmann::ordered_json profile = vboard::Board::DefaultProfile();
        profile["firmwareLock"][key] = every;
        Use(profile);
    }
    uint32_t* MapWord() {
        auto* word = static_cast<uint32_t*>(
            MapPhysToLin(uintptr_t(board_->FacsAddress() + 16), 4, &handle_));
        EXPECT_NE(word, nullptr);
        return word;
    }
    void Unmap(uint32_t* word) { UnmapPhysicalMemory(handle_, word); }
    uintptr_t handle_ = 0;
};

TEST_F(LockChurnTest, FirmwareTakesTheWordBetweenTheReadAndTheExchangeOncePerMapping) {
    UseFirmwareLock("churnEvery", 2);
    for (int attempt = 1; attempt <= 4; ++attempt) {
        SCOPED_TRACE(attempt);
        uint32_t* word = MapWord();
        std::atomic_ref<uint32_t> lock(*word);
        uint32_t old = lock.load();
        ASSERT_EQ(old, 0u);
        GetTickCount();  // the OS starts its timeout clock
        GetTickCount();  // a second read in the same mapping never churns
        const bool churned = attempt % 2 == 0;
        EXPECT_EQ(lock.load(), churned ? kOwned : 0u);
        EXPECT_EQ(lock.compare_exchange_strong(old, kOwned), !churned)
            << "a stale read loses the exchange";
        Unmap(word);
        EXPECT_EQ(board_->LockAgent().churns, uint32_t(attempt / 2));
        if (!churned) {
            word = MapWord();
            uint32_t mine = kOwned;
            EXPECT_TRUE(std::atomic_ref<uint32_t>(*word).compare_exchange_strong(mine, 0));
            Unmap(word);
        }
        board_->AdvanceUs(1000);  // the firmware's short take ends
        EXPECT_EQ(board_->GlobalLockWord(), 0u);
    }
}

TEST_F(LockChurnTest, ReleaseWithoutTheSignalLeavesTheFirmwareWaiting) {
    UseFirmwareLock("contendEvery", 1);
    uint32_t* word = MapWord();
    uint32_t expected = 0;
    ASSERT_TRUE(std::atomic_ref<uint32_t>(*word).compare_exchange_strong(expected, kOwned));
    Unmap(word);
    EXPECT_EQ(board_->GlobalLockWord(), kOwnedPending) << "the firmware asked at once";
    EXPECT_TRUE(board_->LockAgent().waitingForRelease);

    // The OS clears the word but never strobes the release register.
    word = MapWord();
    std::atomic_ref<uint32_t>(*word).store(0);
    Unmap(word);
    board_->AdvanceUs(100000);
    EXPECT_EQ(board_->LockAgent().acquisitions, 0u) << "a free word alone does not wake it";
    EXPECT_TRUE(board_->LockAgent().waitingForRelease);

    Out8(kPm1a + 0x30, 0x80);  // the signal, late
    EXPECT_FALSE(board_->LockAgent().waitingForRelease);
    EXPECT_EQ(board_->LockAgent().acquisitions, 1u);
    EXPECT_EQ(board_->GlobalLockWord(), kOwned);
}

}  // namespace
}  // namespace simtest

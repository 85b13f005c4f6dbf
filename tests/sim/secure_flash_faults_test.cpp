// The secure-flash faults of the profile's flash section: read, carried through SaveState, and
// refused when they name no chunk of the capsule.
#include <gtest/gtest.h>

#include "sim/vboard/board.h"

namespace {

using Json = nlohmann::ordered_json;
using vboard::Board;

// Starts from a copy of the full default profile and replaces its whole faults object, so a fault
// not named by the caller is absent from the JSON.
Json WithFaults(const Json& faults) {
    Json profile = Board::DefaultProfile();
    profile["flash"]["faults"] = faults;
    return profile;
}

TEST(SecureFlashFaults, AreReadAndSurviveASavedBoard) {
    const auto board =
        Board::Create(WithFaults({{"verifyUnanswered", true}, {"chunkRefusedAt", "0x00A00000"}}));
    EXPECT_TRUE(board->Flash().Faults().verifyUnanswered);
    EXPECT_EQ(board->Flash().Faults().chunkRefusedAt, 0x00A00000u);
    // The second board is built from saved state alone, so both faults must have been written out
    // by SaveState.
    const auto copy = Board::Create(board->SaveState());
    EXPECT_TRUE(copy->Flash().Faults().verifyUnanswered);
    EXPECT_EQ(copy->Flash().Faults().chunkRefusedAt, 0x00A00000u);

    const auto plain = Board::Create(Board::DefaultProfile());
    EXPECT_FALSE(plain->Flash().Faults().verifyUnanswered);
    // The offset is optional: no value means no chunk is refused, which keeps offset 0 distinct
    // from an absent fault.
    EXPECT_FALSE(plain->Flash().Faults().chunkRefusedAt.has_value());
    EXPECT_TRUE(plain->Flash().Findings().empty());
}

TEST(SecureFlashFaults, ThatNameNoChunkOfTheCapsuleAreRefused) {
    // The first value is one byte off the offset accepted in the test above, the second is a
    // larger round offset, and the third is not a number.
    for (const Json& value : {Json("0x00A00001"), Json("0x01001000"), Json("soon")}) {
        SCOPED_TRACE(value.dump());
        EXPECT_THROW(Board::Create(WithFaults({{"chunkRefusedAt", value}})), vboard::ProfileError);
    }
    // A fault flag must be a JSON boolean; a string such as "yes" is refused, not converted.
    EXPECT_THROW(Board::Create(WithFaults({{"verifyUnanswered", "yes"}})), vboard::ProfileError);
}

}  // namespace

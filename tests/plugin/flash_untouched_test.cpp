// The plug-in never reaches the firmware flash: loading it, reading a sensor, saving a setup
// option and saving the board leave the board's flash unbuilt, which is what keeps a whole
// tool command short.
#include <gtest/gtest.h>

#include "tests/plugin/test_board.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenario.h"

namespace {

using namespace testboard;
using scenario::WithBoard;

constexpr uint32_t kCpuTemperature = 0x06030012;

TEST(FlashUntouched, LoadReadSaveAndBoardSaveLeaveTheFlashUnbuilt) {
    WithBoard(Default(), [](vboard::Board& board) {
        PluginHost host;
        EXPECT_EQ(host.Get(kCpuTemperature).status, ITEM_STATUS_OK);
        EXPECT_EQ(host.Set(kFastBoot, 1, ITEM_OPERATION_SAVE).status, ITEM_STATUS_OK);
        EXPECT_EQ(host.Get(kFastBoot).value, 1u);
        EXPECT_EQ(VariableByte(board, "Setup", testboard::kSetupGuid, 2), 1);
        const auto saved = board.SaveState();
        EXPECT_TRUE(saved["flash"]["blocks"].empty());
        EXPECT_FALSE(board.Flash().ContentsBuilt());
    });
}

}  // namespace

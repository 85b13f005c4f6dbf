// Loading the plug-in: chain order, per-link traces, distinct callback triples, the entry
// point's reasons, the exports and the load-time imports.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "tests/plugin/test_board.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scenario.h"

namespace {

using scenario::WithBoard;

// What the default board registers at this stage, in order.
const std::vector<uint32_t> kExpectedIds = {
    0x000600A0, 0x00060001, 0x00060008, 0x00060009, 0x00070005, 0x0006000C,  // meta
    0x030600A0, 0x03010011, 0x03010060, 0x030600F0, 0x030600F5, 0x030600F9,  // CPU tuning
    0x03060013, 0x03060015, 0x030600FD, 0x03060F0A, 0x030D0012, 0x030D0022,  //
    0x030D0026, 0x030D0028, 0x03020027, 0x0302001B, 0x03020034, 0x03020035,  //
    0x03020036, 0x03020037, 0x03020038, 0x03020039, 0x03020061,              //
    0x040600A0, 0x04070010, 0x04070070, 0x04070060, 0x04060018, 0x04070078,  // fan control
    0x04070068, 0x040D007D, 0x040D006D, 0x04060022, 0x040D002B, 0x0406002C,  //
    0x060600A0, 0x06030012, 0x06030015, 0x06030020, 0x06040013, 0x06040050,  // monitoring
    0x06040051, 0x06040059, 0x06020011, 0x06020080, 0x06020081, 0x06020082,  //
    0x06020083,                                                              //
    0x090600A0, 0x09060001, 0x09080000,                                      // presets
    0x0B0600A0, 0x0B060001, 0x0B070060, 0x0B070061, 0x0B070062, 0x0B070063,  // power
    0x0B070064, 0x0B070065, 0x0B070066, 0x0B070067, 0x0B070068, 0x0B070069,  //
    0x0B070070, 0x0B070071, 0x0B070072, 0x0B070073, 0x0B070074, 0x0B070075,  //
    0x0B060055, 0x0B060080, 0x0B060081, 0x0B060082, 0x0B060083,              //
    0x0E0600A0, 0x0E080020, 0x0E080026, 0x0E08002A,                          // VR settings
    0x100600A0, 0x10070002, 0x10080003, 0x10080004,                          // boot
    0x110600A0, 0x11060007,                                                  // watchdog
    0x13060056, 0x13060040, 0x13060044,                                      // lighting
};

// Writes an id as the plug-in's traces do, in upper case with leading zeros, so that expected
// lines can be compared as plain text.
std::string Hex8(uint32_t id) {
    char text[9];
    snprintf(text, sizeof text, "%08X", id);
    return text;
}

// The ids are compared as a whole list, so a missing, extra or moved item fails. A new item
// therefore needs its entry in kExpectedIds at its place in the chain.
TEST(Registration, ChainsRegisterInCatalogueOrderWithOwnTriples) {
    WithBoard(testboard::Default(), [](vboard::Board&) {
        PluginHost host;
        EXPECT_EQ(host.Ids(), kExpectedIds);
        // The set drops duplicates, so its size reaches three times the item count only when no
        // function is shared, either between two items or between two roles of one item. For the
        // 93 ids listed above that means 279 addresses.
        std::set<void*> entryPoints;
        for (size_t i = 0; i < host.Count(); ++i) {
            entryPoints.insert(reinterpret_cast<void*>(host.At(i).describe));
            entryPoints.insert(reinterpret_cast<void*>(host.At(i).get));
            entryPoints.insert(reinterpret_cast<void*>(host.At(i).set));
        }
        EXPECT_EQ(entryPoints.size(), 3 * host.Count())
            << "every item needs its own three entry points";
    });
}

// "Set Turbo Profile" is a public row that its constructor always makes internal.
constexpr uint32_t kTurboProfile = 0x0B060024;
// The registered item that comes just before "Set Turbo Profile" in the chain. It marks where the
// extra pair of traces belongs, so it has to change if another item is put between the two.
constexpr uint32_t kBeforeTurboProfile = 0x0B060001;

// Each registered id accounts for two trace lines and the turbo row adds two more, which makes 188
// lines for the 93 ids.
TEST(Registration, EveryLinkTracesInitializeThenRegister) {
    WithBoard(testboard::Default(), [](vboard::Board&) {
        PluginHost host;
        EXPECT_EQ(host.IndexOf(kTurboProfile), -1);
        std::vector<std::string> expected;
        for (uint32_t id : kExpectedIds) {
            expected.push_back("to initialize item " + Hex8(id) + "\r\n");
            expected.push_back("register item " + Hex8(id) + "\r\n");
            // The turbo row is missing from kExpectedIds because it never registers, but its
            // constructor still runs and traces, so its lines are inserted here.
            if (id == kBeforeTurboProfile) {
                expected.push_back("to initialize item " + Hex8(kTurboProfile) + "\r\n");
                expected.push_back("register internal item " + Hex8(kTurboProfile) + "\r\n");
            }
        }
        std::vector<std::string> seen;
        for (const std::string& line : vboard::DebugStrings()) {
            // The prefix "register" also matches "register internal item", so both outcomes are
            // collected. Unrelated traces from constructors are skipped.
            if (line.rfind("to initialize item", 0) == 0 || line.rfind("register", 0) == 0) {
                seen.push_back(line);
            }
        }
        EXPECT_EQ(seen, expected);
    });
}

// Internal rows build silently; a public row whose constructor finds its hardware absent traces
// that it became internal and registers nothing.
TEST(Registration, InternalLinksStaySilentAndAbsentHardwareTurnsRowsInternal) {
    // On this variant the constructor of 030D0026 runs and only then gives the row up, so its
    // initialize line appears although the item cannot be found in the host.
    WithBoard(testboard::Variant("no-efficient-cores"), [](vboard::Board&) {
        PluginHost host;
        EXPECT_EQ(host.IndexOf(0x030D0026), -1) << "CPU L2 Voltage needs efficient cores";
        const auto lines = vboard::DebugStrings();
        auto seen = [&](const std::string& text) {
            return std::find(lines.begin(), lines.end(), text) != lines.end();
        };
        EXPECT_TRUE(seen("to initialize item 030D0026\r\n"));
        EXPECT_TRUE(seen("register internal item 030D0026\r\n"));
        EXPECT_FALSE(seen("register item 030D0026\r\n"));
        // Looks for these digits anywhere in a line, so an initialize line and a register line
        // would both be caught.
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find("0300FF"), std::string::npos) << line;
            EXPECT_EQ(line.find("03FF00"), std::string::npos) << line;
        }
    });
}

// The sets come before the get for each row, so an item that kept the 99 would show it in its
// answer.
TEST(Registration, MetaItemsAnswerTheirFixedValues) {
    struct Row {
        uint32_t id;
        const char* name;
        uint32_t value;
        int32_t count;
    };
    const Row rows[] = {{0x000600A0, nullptr, 0, 0},
                        {0x00060001, "Item flag", 64, 0},
                        {0x00060008, "Item capability", 0, 0},
                        {0x00060009, "Item control", 0, 0},
                        {0x00070005, "New CPU Installed", 0, 2},
                        {0x0006000C, nullptr, 0, 0}};
    WithBoard(testboard::Default(), [&](vboard::Board& board) {
        PluginHost host;
        // Taken after loading, so accesses made by the constructors are left out. The comparison
        // after the loop covers the describes, sets and gets of all rows together.
        const size_t operations = board.Log().size();
        for (const Row& row : rows) {
            SCOPED_TRACE(Hex8(row.id));
            // The id has to be registered: IndexOf answers -1 for an unknown one, and the cast
            // would turn that into a huge index.
            const ItemDescriptor d = host.Describe(size_t(host.IndexOf(row.id)));
            EXPECT_EQ(d.flags, ITEM_FLAG_HIDDEN);
            // A null name is replaced by "-" on both sides, because a std::string must not be
            // built from a null pointer. A name where none is expected still fails.
            EXPECT_EQ(d.name == nullptr ? std::string("-") : d.name,
                      row.name == nullptr ? "-" : row.name);
            EXPECT_EQ(d.count, row.count);
            // The values 0 to 3 are the four combinations of the two lowest operation bits.
            for (uint32_t operation : {0u, 1u, 2u, 3u}) {
                EXPECT_EQ(host.Set(row.id, 99, operation).status, ITEM_STATUS_NOT_SUPPORTED);
            }
            const auto answer = host.Get(row.id);
            EXPECT_EQ(answer.status, ITEM_STATUS_OK);
            EXPECT_EQ(answer.value, row.value);
        }
        EXPECT_EQ(board.Log().size(), operations) << "meta items touch no hardware";
    });
}

TEST(Registration, GroupHeadersAreHiddenConstants) {
    // Each pair is a header id and its constant, which must appear both as the descriptor's
    // default and as the answer of a get: 23 for 0x040600A0. The similar id 0x000600A0 is checked
    // with the meta items.
    const std::pair<uint32_t, uint32_t> headers[] = {
        {0x030600A0, 0}, {0x040600A0, 23}, {0x060600A0, 3}, {0x090600A0, 1},
        {0x0B0600A0, 3}, {0x0E0600A0, 3},  {0x100600A0, 0}, {0x110600A0, 0}};
    WithBoard(testboard::Default(), [&](vboard::Board&) {
        PluginHost host;
        for (auto [id, value] : headers) {
            SCOPED_TRACE(Hex8(id));
            const ItemDescriptor d = host.Describe(size_t(host.IndexOf(id)));
            EXPECT_EQ(d.name, nullptr);
            EXPECT_EQ(d.flags, ITEM_FLAG_HIDDEN);
            EXPECT_EQ(d.defaultValue, int32_t(value));
            EXPECT_EQ(host.Get(id).status, ITEM_STATUS_OK);
            EXPECT_EQ(host.Get(id).value, value);
            EXPECT_EQ(host.Set(id, 5, ITEM_OPERATION_SAVE).status, ITEM_STATUS_NOT_SUPPORTED);
        }
    });
}

TEST(Registration, DescriptorCopyKeepsConstantPointers) {
    WithBoard(testboard::Default(), [](vboard::Board&) {
        PluginHost host;
        const size_t i = size_t(host.IndexOf(testboard::kFastBoot));
        const ItemDescriptor first = host.Describe(i);
        const ItemDescriptor second = host.Describe(i);
        // Compares raw bytes, so the pointers themselves must match, not just the texts they lead
        // to. Any padding in the structure has to be the same in both copies too.
        EXPECT_EQ(memcmp(&first, &second, sizeof first), 0);
        // Stops the test here, as the options are dereferenced below.
        ASSERT_NE(first.options, nullptr);
        EXPECT_STREQ(first.name, "Fast Boot");
        EXPECT_STREQ(first.options[0], "Disabled");
        EXPECT_STREQ(first.options[1], "Auto");
    });
}

using EntryFn = int32_t(PLATFORM_STDCALL*)(void*, uint32_t, void*);

// Loading the host has already built the items, so the entry point is called again by hand with
// the other reasons. Each must answer 1 and leave registrations, traces and the access log as they
// were.
TEST(Registration, OnlyProcessAttachBuildsItems) {
    WithBoard(testboard::Default(), [](vboard::Board& board) {
        PluginHost host;
        auto entry = reinterpret_cast<EntryFn>(dlsym(host.Handle(), "DllMain"));
        ASSERT_NE(entry, nullptr);
        const size_t registered = host.Registered().size();
        const size_t lines = vboard::DebugStrings().size();
        const uint64_t operations = board.Log().size();
        for (uint32_t reason : {0u, 2u, 3u}) {  // process detach, thread attach, thread detach
            EXPECT_EQ(entry(nullptr, reason, nullptr), 1);
        }
        EXPECT_EQ(host.Registered().size(), registered);
        EXPECT_EQ(vboard::DebugStrings().size(), lines);
        EXPECT_EQ(board.Log().size(), operations);
    });
}

using MainFn = int32_t(PLATFORM_STDCALL*)(uint32_t, uint32_t, uint32_t, uint32_t);

// A caller-cleanup mismatch would leave the stack 16 bytes off after each call; the repeated
// calls through the exports would then crash or corrupt this frame.
TEST(Registration, ExportsTakeFourArgumentsAndCleanTheirStack) {
    WithBoard(testboard::Default(), [](vboard::Board& board) {
        PluginHost host;
        const uint64_t operations = board.Log().size();
        for (const char* name : {"main", "mainA", "mainW"}) {
            auto fn = reinterpret_cast<MainFn>(dlsym(host.Handle(), name));
            ASSERT_NE(fn, nullptr) << name;
            // Volatile makes the check below read the variable from memory again; otherwise the
            // compiler could compare the constant it already knows.
            volatile uint32_t guard = 0x5A5A5A5A;
            // Repetition makes a mismatch visible: 16 bytes a call add up to 16000 over the loop.
            for (int i = 0; i < 1000; ++i) {
                fn(1, 2, 3, 4);
            }
            EXPECT_EQ(guard, 0x5A5A5A5Au) << name;
        }
        // A lookup through a library handle also searches the libraries it depends on, so finding
        // "main" does not prove whose it is. dladdr names the file that holds the address.
        Dl_info info{};
        ASSERT_NE(dladdr(dlsym(host.Handle(), "main"), &info), 0);
        EXPECT_NE(std::string(info.dli_fname).find("boardknobs32"), std::string::npos)
            << "the export main must be the plug-in's own";
        EXPECT_EQ(board.Log().size(), operations) << "the exports touch nothing";
    });
}

TEST(Registration, PluginDoesNotLoadWithoutItsHostLibrary) {
    // Runs in a child because the loader would satisfy the import from a host library that is
    // already in the process.
    scenario::RunInChild([] {
        namespace fs = std::filesystem;
        const fs::path bin = fs::path(BOARDKNOBS32_PATH).parent_path();
        // The process id keeps test runs at the same time out of each other's directory.
        const fs::path dir =
            fs::temp_directory_path() / ("knobs-noload-" + std::to_string(getpid()));
        fs::create_directories(dir);
        // Copies the plug-in with its other libraries but without ZYMEX.so, so that the host
        // library is the one missing and the loader's error names it.
        for (const char* file : {"boardknobs32.so", "KVIO.so", "kernel32.so", "vboard.so"}) {
            fs::copy_file(bin / file, dir / file, fs::copy_options::overwrite_existing);
        }
        vboard::Install(vboard::Board::Create(testboard::Default()));
        void* handle = dlopen((dir / "boardknobs32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        // dlerror is read only after a failure, since it returns null when there is no error, and
        // at once, since a later loader call could replace the message.
        const std::string error = handle == nullptr ? dlerror() : "";
        fs::remove_all(dir);
        EXPECT_EQ(handle, nullptr);
        EXPECT_NE(error.find("ZYMEX"), std::string::npos) << error;
        // RTLD_NOLOAD loads nothing and gives a handle only for a library already present, so null
        // shows that the failed load did not bring the host library in.
        EXPECT_EQ(dlopen("ZYMEX.so", RTLD_NOW | RTLD_NOLOAD), nullptr) << "no host library came in";
    });
}

}  // namespace

// Partial profiles: maps merge over the default board entry by entry (null removes one), lists
// replace the default's whole list, and a saved board with removed entries reads back the same.
#include <gtest/gtest.h>

#include "sim/vboard/board.h"
#include "sim/vboard/profile.h"

namespace simtest {
namespace {

using Json = nlohmann::ordered_json;
using vboard::Board;
using vboard::ParseProfile;

// Parsing an empty object yields the default board itself. It is done once and shared, so tests
// must copy a map before changing it.
const vboard::Profile& Defaults() {
    static const vboard::Profile defaults = ParseProfile(Json::object());
    return defaults;
}

TEST(ProfileMerge, AnMsrGivenChangesOnlyThatMsrAndNullRemovesOne) {
    const auto& defaults = Defaults().msrs;
    // The test takes the first two entries, one to change and one to remove, so the default board
    // needs at least two.
    ASSERT_GE(defaults.size(), 2u);
    const uint32_t changed = defaults.begin()->first;
    const uint32_t removed = std::next(defaults.begin())->first;
    const uint32_t added = 0x0000ABCD;
    ASSERT_EQ(defaults.count(added), 0u);
    char changedKey[16], removedKey[16];
    // One key is written in hex and the other in decimal, to show that both forms find the
    // default's entry. Sixteen characters hold either form of a 32-bit number.
    std::snprintf(changedKey, sizeof changedKey, "0x%X", changed);
    std::snprintf(removedKey, sizeof removedKey, "%u", removed);  // keys compare as numbers

    // The values mix forms too: a hex string, null and a plain number.
    const auto msrs =
        ParseProfile(Json::parse(std::string(R"({"msrs": {")") + changedKey + R"(": "0x5", ")" +
                                 removedKey + R"(": null, "0xABCD": 7}})"))
            .msrs;
    auto expected = defaults;
    expected[changed] = 5;
    expected.erase(removed);
    expected[added] = 7;
    // Comparing whole maps also proves that the entries not named in the profile are untouched.
    EXPECT_EQ(msrs, expected);
}

TEST(ProfileMerge, NestedMapsMergeFieldByField) {
    const auto& defaults = Defaults();
    ASSERT_FALSE(defaults.pads.empty());
    const auto [pad, state] = *defaults.pads.begin();
    char padKey[16];
    std::snprintf(padKey, sizeof padKey, "0x%08X", pad);
    // The nested braces matter: nlohmann reads a list of pairs with string first elements as an
    // object, so each level needs its own outer pair.
    const Json partial = {
        {"pads", {{padKey, {{"input", state.input ? 0 : 1}}}}},
        {"cooling", {{"superIo", {{"0x0B", {{"0xF0", "0x12"}}}}}}},
    };
    const vboard::Profile merged = ParseProfile(partial);

    ASSERT_EQ(merged.pads.size(), defaults.pads.size());
    EXPECT_EQ(merged.pads.at(pad).config, state.config) << "a field not named keeps its value";
    EXPECT_NE(merged.pads.at(pad).input, state.input);
    auto superIo = defaults.cooling.superIo;
    // The expectation is a copy of the default with one register set. Indexing creates the entry
    // if the default has none, which matches what a merge does.
    superIo[0x0B][0xF0] = 0x12;
    EXPECT_EQ(merged.cooling.superIo, superIo);
    EXPECT_EQ(merged.cooling.hwm, defaults.cooling.hwm);
    EXPECT_EQ(merged.msrs, defaults.msrs);
}

TEST(ProfileMerge, AListGivenReplacesTheWholeList) {
    // With a single default entry, a replaced list could not be told from one merged by position,
    // so more than one is required.
    ASSERT_GT(Defaults().cpuid.size(), 1u);
    const auto profile =
        ParseProfile(Json::parse(R"({"cpuid": [{"leaf": 0, "eax": 1, "ebx": 0, "ecx": 0,
                                                 "edx": 0}]})"));
    ASSERT_EQ(profile.cpuid.size(), 1u);
    EXPECT_EQ(profile.cpuid[0].regs[0], 1u);
}

// A saved board that lacks an entry of the default board must not gain it back on reading.
TEST(ProfileMerge, EveryVariantSurvivesSaveAndReload) {
    // Because reading merges over the default board, ProfileToJson has to record what a variant
    // removed; leaving an entry out would bring the default's back. MSRs and cooling are compared
    // in full, mailbox domains and pads by count.
    for (const std::string& name : Board::VariantNames()) {
        const vboard::Profile variant = ParseProfile(Board::VariantProfile(name));
        const vboard::Profile reloaded = ParseProfile(vboard::ProfileToJson(variant));
        EXPECT_EQ(reloaded.msrs, variant.msrs) << name;
        EXPECT_EQ(reloaded.ocMailbox.domains.size(), variant.ocMailbox.domains.size()) << name;
        EXPECT_EQ(reloaded.pads.size(), variant.pads.size()) << name;
        EXPECT_EQ(reloaded.cooling.superIo, variant.cooling.superIo) << name;
        EXPECT_EQ(reloaded.cooling.hwm, variant.cooling.hwm) << name;
    }
    // The counts above would also agree if a variant removed nothing, so these checks pin real
    // removals.
    const vboard::Profile noEcores = ParseProfile(Board::VariantProfile("no-efficient-cores"));
    EXPECT_EQ(noEcores.msrs.count(0x650), 0u) << "the variant removes MSR 0x650";
    EXPECT_EQ(noEcores.ocMailbox.domains.count(5), 0u);
    EXPECT_EQ(ParseProfile(Board::VariantProfile("no-igd")).ocMailbox.domains.count(1), 0u);
}

}  // namespace
}  // namespace simtest

// The host library keeps the callback triples in the order Register received them, and hands
// them out whole or in part.
#include <gtest/gtest.h>

#include "tools/host/zymex/zymex.h"

namespace {

int calls = 0;
void Describe(void*) {
    calls += 1;
}
void Get(void*) {
    calls += 10;
}
void Set(void*) {
    calls += 100;
}
void Other(void*) {}

TEST(Zymex, RegistrationsKeepTheirOrderAndTriples) {
    const size_t before = zymex::Registrations().size();
    EXPECT_EQ(Register(reinterpret_cast<void*>(&Describe), reinterpret_cast<void*>(&Get),
                       reinterpret_cast<void*>(&Set)),
              1u);
    Register(reinterpret_cast<void*>(&Other), reinterpret_cast<void*>(&Describe),
             reinterpret_cast<void*>(&Other));
    const auto all = zymex::Registrations();
    ASSERT_EQ(all.size(), before + 2);
    const auto& first = all[before];
    first.describe(nullptr);
    first.get(nullptr);
    first.set(nullptr);
    EXPECT_EQ(calls, 111);
    EXPECT_EQ(all[before + 1].get, &Describe);
    EXPECT_EQ(all[before + 1].describe, &Other);

    // A short buffer gets the first ones, the answer is still the whole count.
    ZymexRegistration first2[2] = {};
    EXPECT_EQ(ZYMEX_Registrations(first2, 1), before + 2);
    EXPECT_EQ(first2[0].describe, all[0].describe);
    EXPECT_EQ(first2[1].describe, nullptr);
    EXPECT_EQ(ZYMEX_Registrations(nullptr, 0), before + 2);
}

}  // namespace

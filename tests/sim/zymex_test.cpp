// The ZYMEX stand-in keeps the callback triples in the order Register received them.
#include <gtest/gtest.h>

#include "platform/callconv.h"
#include "sim/vboard/board.h"

extern "C" uint32_t PLATFORM_STDCALL Register(void* describe, void* get, void* set);

namespace {

// Each callback adds its own power of ten, so three calls reach 111 only if each ran once.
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
    // The registry may already hold entries, so positions are counted from its size before the two
    // calls.
    const size_t before = vboard::Registrations().size();
    Register(reinterpret_cast<void*>(&Describe), reinterpret_cast<void*>(&Get),
             reinterpret_cast<void*>(&Set));
    // Describe is passed in the get slot here, so a triple stored with its slots swapped would
    // show.
    Register(reinterpret_cast<void*>(&Other), reinterpret_cast<void*>(&Describe),
             reinterpret_cast<void*>(&Other));
    const auto all = vboard::Registrations();
    ASSERT_EQ(all.size(), before + 2);
    const auto& first = all[before];
    first.describe(nullptr);
    first.get(nullptr);
    first.set(nullptr);
    EXPECT_EQ(calls, 111);
    EXPECT_EQ(all[before + 1].get, &Describe);
    EXPECT_EQ(all[before + 1].describe, &Other);
}

}  // namespace

// First chain: fixed answers that describe the plug-in to the host, built before any hardware
// is touched.
#include "plugin/framework/catalogue.h"

namespace {

constexpr Link kMetaLinks[] = {
    GroupHeader(0x00, 0),
    Public<C_VALUE_ITEM, 64>({.id = 0x00060001, .name = "Item flag", .flags = ITEM_FLAG_HIDDEN}),
    Public<C_VALUE_ITEM, 0>(
        {.id = 0x00060008, .name = "Item capability", .flags = ITEM_FLAG_HIDDEN}),
    Public<C_VALUE_ITEM, 0>({.id = 0x00060009, .name = "Item control", .flags = ITEM_FLAG_HIDDEN}),
    Public<C_VALUE_ITEM, 0>({.id = 0x00070005,
                             .name = "New CPU Installed",
                             .flags = ITEM_FLAG_HIDDEN,
                             .step = 1,
                             .count = 2}),
    Public<C_CONST_ITEM>({.id = 0x0006000C, .flags = ITEM_FLAG_HIDDEN}),
};

}  // namespace

constinit const Chain kMetaChain = kMetaLinks;

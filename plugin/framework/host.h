// The host library's registration call, bound at load time.
#pragma once
#include <cstdint>

#include "plugin/framework/item_records.h"

extern "C" PLATFORM_IMPORT uint32_t PLATFORM_STDCALL Register(DescriptorCallback describe,
                                                              StatusCallback get,
                                                              StatusCallback set);

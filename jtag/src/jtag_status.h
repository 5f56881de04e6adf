// The status bytes that every command, chain operation and cable operation
// answers; a command's reply carries its status unchanged.
#pragma once

#include <cstdint>

enum : uint8_t {
    JS_OK = 0,
    JS_WRONG = 1,
    JS_NO_KIND = 32,
    JS_NO_CHAIN = 33,
    JS_ALREADY = 34,
    JS_NOT_LOCKED = 35,
    JS_LOCKED = 36,
    JS_NOT_SCANNED = 38,
    JS_NO_DEVICE = 39,
    JS_MISFIT = 40,
    JS_IR_UNKNOWN = 42,
    JS_TAKEN = 43,
    JS_NO_HANDLE = 44,
    JS_BAD_ARGUMENT = 45,
    JS_BAD_STATE = 46,
    JS_IR_COUNT = 48,
    JS_BAD_SEQUENCE = 49,
    JS_CLAIMED = 50,
    JS_NOT_SERVED = 51,
    JS_NO_MEMORY = 83,
    JS_CABLE_GONE = 86,
    JS_CHAIN_FAILED = 87,
    JS_UNKNOWN = 126,
    JS_MALFORMED = 127,
};

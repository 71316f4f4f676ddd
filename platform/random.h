// The operating system's cryptographic random source: one 32-bit value per
// draw. Tests inject the values the next draws return.
#pragma once

#include <cstdint>

namespace plat {

// One draw (getrandom). A hook, when set, answers instead.
std::uint32_t CryptoRandom32();

// Returns true and sets `value` to answer a draw; false lets the operating
// system's source answer it. nullptr removes the hook.
using RandomHook = bool (*)(std::uint32_t* value);
void SetRandomHook(RandomHook hook);

}  // namespace plat

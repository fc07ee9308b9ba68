#pragma once
// How many times longer real work takes in a sanitized build (every memory
// access checked, freed memory held in quarantine). Only waits for real work
// are stretched by it; a wait for a signal or a wake-up is not.
#ifdef __SANITIZE_ADDRESS__
constexpr int kSanitizerSlowdown = 4;
#else
constexpr int kSanitizerSlowdown = 1;
#endif

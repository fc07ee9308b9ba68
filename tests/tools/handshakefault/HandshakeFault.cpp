// Preloaded into a program under test (LD_PRELOAD): the Nth allocation by
// operator new made inside a step of a TLS handshake (SSL_do_handshake) of
// the process throws std::bad_alloc, as an exhausted heap would, from inside
// the library's call: the program's own callbacks (its output buffer) are the
// only code there that allocates that way. Set TESSALY_HANDSHAKE_FAULT_AT=N
// (1: the first); unset or 0 throws nothing. Children (a service that a start
// command spawns) inherit the library and count on their own; the name is
// one of the TESSALY_* ones, which a program running as root keeps for its
// children (on a test's machine root, the preloaded library too).
#include <dlfcn.h>
#include <atomic>
#include <cstdlib>
#include <new>

struct ssl_st;

namespace {
thread_local int g_inHandshake = 0;
std::atomic<long> g_count{0};

long FaultAt() {
    static const long at = [] {
        const char* text = std::getenv("TESSALY_HANDSHAKE_FAULT_AT");
        return text ? std::atol(text) : 0L;
    }();
    return at;
}
}  // namespace

extern "C" int SSL_do_handshake(ssl_st* ssl) {
    using Real = int (*)(ssl_st*);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "SSL_do_handshake"));
    ++g_inHandshake;
    const int result = real(ssl);
    --g_inHandshake;
    return result;
}

void* operator new(std::size_t size) {
    if (g_inHandshake > 0 && FaultAt() > 0 && ++g_count == FaultAt()) throw std::bad_alloc();
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

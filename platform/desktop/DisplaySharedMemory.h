#pragma once
// Whether an X display can share the memory that Qt's xcb platform would
// share with it (the MIT-SHM extension).
//
// Qt turns shared memory on when the server accepts the attach of a System V
// test segment, and then, from a server that can make segments itself
// (MIT-SHM 1.2), takes each window's image memory as a descriptor the server
// passes over the connection. A server refuses MIT-SHM to a client it knows
// to be ssh forwarding a remote program, but it takes one for a local client
// when it cannot see the forwarding process (another pid namespace, a
// container's): it accepts the test attach (its own segment of that id, or
// the real one), and the descriptors it then passes never cross the
// forwarding, which carries bytes only. Qt then waits for them for good, and
// its windows stay black.
//
// The judgement makes the same test attach and, where Qt would ask for
// descriptors, asks for one segment: it must arrive, over a connection that
// can carry it, within a deadline. It runs on a connection of its own.

#include <string>

namespace DisplaySharedMemory {
enum class Verdict {
    Unused,  // no display, no MIT-SHM, or a server that refuses the test attach (Qt then does without)
    Works,   // the memory Qt would take is shared with the server
    Broken,  // Qt would wait for memory that never reaches it
};

// The verdict for display (DISPLAY when empty), within timeoutMs.
Verdict Judge(const std::string& display, int timeoutMs);
}  // namespace DisplaySharedMemory

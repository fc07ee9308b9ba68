#pragma once
// The window layer's own connection to the X display named by $DISPLAY.
//
// One connection per process, opened on first use and opened again when
// $DISPLAY changes or the connection has broken (a test may start a display
// after the first call). It owns the xcb connection, a cache of atoms and
// when the display's windows were first seen; it does not own any window.
// Not thread-safe: the programs have one thread.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "WindowSightings.h"

struct xcb_connection_t;

class XConnection {
public:
    // The connection of this process, or nullptr when no display can be reached.
    static XConnection* Get();

    xcb_connection_t* Conn() const { return m_conn; }
    uint32_t Root() const { return m_root; }

    // The atom of a name, created when missing.
    uint32_t Atom(const std::string& name);
    // The atom of a name when the display knows it, else 0 (XCB_ATOM_NONE):
    // a property whose name was never interned cannot be set on any window.
    uint32_t ExistingAtom(const std::string& name);
    // ExistingAtom of several names, the display asked once for all it was
    // not asked before.
    std::vector<uint32_t> ExistingAtoms(const std::vector<std::string>& names);
    // Sends what is queued and waits until the server has processed it.
    void Sync();
    // Whether the XRes extension (client process ids known to the server) is there.
    bool HasXRes() const { return m_hasXRes; }
    // When this display's windows were first seen (a display of its own: ids
    // of another display's windows mean nothing here).
    WindowSightings& Sightings() { return m_sightings; }

    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

private:
    XConnection() = default;
    bool Open(const std::string& display);
    // InternAtom; with onlyIfExists a missing name gives XCB_ATOM_NONE. Only
    // found atoms are remembered: another client may create a name later.
    uint32_t InternAtom(const std::string& name, bool onlyIfExists);
    // The same for several names, the display asked once for all not known yet.
    std::vector<uint32_t> InternAtoms(const std::vector<std::string>& names, bool onlyIfExists);

    xcb_connection_t* m_conn = nullptr;
    uint32_t m_root = 0;
    bool m_hasXRes = false;
    std::string m_display;
    std::unordered_map<std::string, uint32_t> m_atoms;
    WindowSightings m_sightings;
};

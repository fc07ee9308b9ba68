/*
 * Opens the process's single display connection, replaces it when it no longer serves, and answers
 * atom lookups over it. Get compares the stored display name with the environment on each call,
 * and Open finds the root window and probes XRes once per connection. Atoms and sightings live in
 * the object, so a replacement starts with both empty.
 */
#include "XConnection.h"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
std::unique_ptr<XConnection>& Instance() {
    static std::unique_ptr<XConnection> instance;
    return instance;
}
}  // namespace

XConnection* XConnection::Get() {
    const char* env = std::getenv("DISPLAY");
    const std::string display = env ? env : "";
    auto& instance = Instance();
    if (instance && instance->m_display == display && !xcb_connection_has_error(instance->m_conn)) {
        return instance.get();
    }
    // Pointers from an earlier Get, and the xcb connection behind them, are dead from here on,
    // even if opening the new display fails.
    instance.reset();
    if (display.empty()) return nullptr;
    std::unique_ptr<XConnection> fresh(new XConnection());
    if (!fresh->Open(display)) return nullptr;
    instance = std::move(fresh);
    return instance.get();
}

bool XConnection::Open(const std::string& display) {
    int screenNumber = 0;
    m_conn = xcb_connect(display.c_str(), &screenNumber);
    // xcb_connect reports failure through an error state on the object it returns, which must
    // still be disconnected; the destructor does that when Get drops the failed instance.
    if (!m_conn || xcb_connection_has_error(m_conn)) return false;
    m_display = display;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_conn));
    // The number comes from the display name: ":0.1" gives 1, so one step reaches the second
    // screen.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return false;
    m_root = it.data->root;

    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(m_conn, &xcb_res_id);
    if (ext && ext->present) {
        // Client process ids need version 1.2 of the extension.
        auto cookie = xcb_res_query_version(m_conn, 1, 2);
        xcb_res_query_version_reply_t* reply = xcb_res_query_version_reply(m_conn, cookie, nullptr);
        if (reply) {
            m_hasXRes = reply->server_major > 1 || (reply->server_major == 1 && reply->server_minor >= 2);
            free(reply);
        }
    }
    return true;
}

XConnection::~XConnection() {
    if (m_conn) xcb_disconnect(m_conn);
}

uint32_t XConnection::Atom(const std::string& name) { return InternAtom(name, false); }

uint32_t XConnection::ExistingAtom(const std::string& name) { return InternAtom(name, true); }

uint32_t XConnection::InternAtom(const std::string& name, bool onlyIfExists) {
    return InternAtoms({name}, onlyIfExists).front();
}

std::vector<uint32_t> XConnection::ExistingAtoms(const std::vector<std::string>& names) {
    return InternAtoms(names, true);
}

// Sends every request before reading the first reply, so many names cost one round trip. Results
// keep the order of names, and a name whose request fails stays XCB_ATOM_NONE.
std::vector<uint32_t> XConnection::InternAtoms(const std::vector<std::string>& names, bool onlyIfExists) {
    std::vector<uint32_t> atoms(names.size(), XCB_ATOM_NONE);
    std::vector<std::pair<size_t, xcb_intern_atom_cookie_t>> asked;
    for (size_t i = 0; i < names.size(); ++i) {
        const auto found = m_atoms.find(names[i]);
        if (found != m_atoms.end()) atoms[i] = found->second;
        else asked.emplace_back(i, xcb_intern_atom(m_conn, onlyIfExists ? 1 : 0, static_cast<uint16_t>(names[i].size()),
                                                   names[i].data()));
    }
    for (const auto& [i, cookie] : asked) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_conn, cookie, nullptr);
        if (!reply) continue;
        atoms[i] = reply->atom;
        free(reply);
        if (atoms[i] != XCB_ATOM_NONE) m_atoms[names[i]] = atoms[i];
    }
    return atoms;
}

void XConnection::Sync() {
    // The server handles a connection's requests in order, so the reply to this one shows that
    // those before it are done.
    free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
}

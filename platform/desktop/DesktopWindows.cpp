#include "DesktopWindows.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <unordered_map>

#include "XConnection.h"

namespace Desktop {
namespace {

thread_local int32_t t_lastError = 0;

bool Fail(int32_t code) {
    t_lastError = code;
    return false;
}

struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Longest property value read, in 32-bit units (256 KiB): titles and paths
// are far shorter, and a hostile client cannot make us allocate without end.
constexpr uint32_t kMaxPropertyLongs = 65536;

XConnection* Connection() {
    XConnection* x = XConnection::Get();
    if (!x) t_lastError = ERROR_NOT_READY;
    return x;
}

xcb_get_property_cookie_t AskProperty(XConnection* x, WindowHandle w, uint32_t atom, uint32_t type) {
    return xcb_get_property(x->Conn(), 0, w, atom, type, 0, kMaxPropertyLongs);
}

// The bytes of a property reply; nothing when the window or property is missing.
std::optional<std::string> PropertyBytes(XConnection* x, xcb_get_property_cookie_t cookie, uint8_t* format = nullptr,
                                         uint32_t* type = nullptr) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(x->Conn(), cookie, nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
    if (format) *format = reply->format;
    if (type) *type = reply->type;
    const int length = xcb_get_property_value_length(reply.get());
    const char* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(data, data + std::max(length, 0));
}

std::optional<uint32_t> Cardinal(XConnection* x, xcb_get_property_cookie_t cookie) {
    uint8_t format = 0;
    auto bytes = PropertyBytes(x, cookie, &format);
    if (!bytes || format != 32 || bytes->size() < 4) return std::nullopt;
    uint32_t value = 0;
    std::memcpy(&value, bytes->data(), 4);
    return value;
}

// A text property (UTF8_STRING or STRING, 8 bits).
std::optional<std::string> Text(XConnection* x, xcb_get_property_cookie_t cookie) {
    uint8_t format = 0;
    uint32_t type = 0;
    auto bytes = PropertyBytes(x, cookie, &format, &type);
    if (!bytes || format != 8 || (type != x->Atom("UTF8_STRING") && type != XCB_ATOM_STRING)) return std::nullopt;
    return bytes;
}

void SplitClass(const std::string& bytes, WindowInfo& info) {
    // WM_CLASS: instance NUL class NUL
    const size_t nul = bytes.find('\0');
    info.instanceName = bytes.substr(0, nul);
    if (nul != std::string::npos) {
        std::string rest = bytes.substr(nul + 1);
        info.className = rest.substr(0, rest.find('\0'));
    }
}

// The children of each of several windows, all asked before any answer is awaited.
std::vector<std::vector<WindowHandle>> ChildrenOfEach(XConnection* x, const std::vector<WindowHandle>& parents) {
    std::vector<xcb_query_tree_cookie_t> asked;
    asked.reserve(parents.size());
    for (WindowHandle parent : parents) asked.push_back(xcb_query_tree(x->Conn(), parent));
    std::vector<std::vector<WindowHandle>> children(parents.size());
    for (size_t i = 0; i < parents.size(); ++i) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x->Conn(), asked[i], nullptr));
        if (!tree) continue;
        const xcb_window_t* kids = xcb_query_tree_children(tree.get());
        children[i].assign(kids, kids + xcb_query_tree_children_length(tree.get()));
    }
    return children;
}

// The parent of each window (0 where unknown), all asked together.
std::vector<WindowHandle> ParentsOfEach(XConnection* x, const std::vector<WindowHandle>& windows) {
    std::vector<xcb_query_tree_cookie_t> asked;
    asked.reserve(windows.size());
    for (WindowHandle w : windows) asked.push_back(xcb_query_tree(x->Conn(), w));
    std::vector<WindowHandle> parents(windows.size(), 0);
    for (size_t i = 0; i < windows.size(); ++i) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x->Conn(), asked[i], nullptr));
        if (tree) parents[i] = tree->parent;
    }
    return parents;
}

std::vector<WindowHandle> Children(XConnection* x, WindowHandle parent) { return ChildrenOfEach(x, {parent}).front(); }

WindowHandle ParentOf(XConnection* x, WindowHandle w) { return ParentsOfEach(x, {w}).front(); }

// The pid of the process that made the window, from the server's own
// record (XRes); 0 when unknown.
int32_t OwnerPid(XConnection* x, xcb_res_query_client_ids_cookie_t cookie) {
    Reply<xcb_res_query_client_ids_reply_t> reply(xcb_res_query_client_ids_reply(x->Conn(), cookie, nullptr));
    if (!reply) return 0;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem; xcb_res_client_id_value_next(&it)) {
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(it.data) >= 1)
            return static_cast<int32_t>(*xcb_res_client_id_value_value(it.data));
    }
    return 0;
}

// The makers' pids of the windows (XRes, which the server must have), all
// asked before any answer is awaited: one round trip for all.
std::vector<int32_t> OwnerPids(XConnection* x, const std::vector<WindowHandle>& windows) {
    std::vector<xcb_res_query_client_ids_cookie_t> cookies;
    cookies.reserve(windows.size());
    for (WindowHandle window : windows) {
        xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        cookies.push_back(xcb_res_query_client_ids(x->Conn(), 1, &spec));
    }
    std::vector<int32_t> pids;
    pids.reserve(windows.size());
    for (auto cookie : cookies) pids.push_back(OwnerPid(x, cookie));
    return pids;
}

// Windows that do not tell their pid (_NET_WM_PID) get their maker's.
void AskOwnerProcessIds(XConnection* x, std::vector<WindowInfo>& windows) {
    if (!x->HasXRes()) return;
    std::vector<WindowInfo*> silent;
    std::vector<WindowHandle> handles;
    for (WindowInfo& info : windows) {
        if (info.pid != 0) continue;
        silent.push_back(&info);
        handles.push_back(info.window);
    }
    const std::vector<int32_t> pids = OwnerPids(x, handles);
    for (size_t i = 0; i < silent.size(); ++i) silent[i]->pid = pids[i];
}

// Class, title and pid of many windows with the requests sent before any
// reply is awaited.
std::vector<WindowInfo> Describe(XConnection* x, const std::vector<WindowHandle>& windows) {
    const uint32_t netName = x->Atom("_NET_WM_NAME");
    const uint32_t utf8 = x->Atom("UTF8_STRING");
    const uint32_t netPid = x->Atom("_NET_WM_PID");
    struct Pending {
        xcb_get_property_cookie_t cls, netTitle, title, pid;
    };
    std::vector<Pending> pending;
    pending.reserve(windows.size());
    for (WindowHandle w : windows) {
        pending.push_back({AskProperty(x, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING), AskProperty(x, w, netName, utf8),
                           AskProperty(x, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY),
                           AskProperty(x, w, netPid, XCB_ATOM_CARDINAL)});
    }
    std::vector<WindowInfo> result;
    result.reserve(windows.size());
    for (size_t i = 0; i < windows.size(); ++i) {
        WindowInfo info;
        info.window = windows[i];
        if (auto cls = PropertyBytes(x, pending[i].cls)) SplitClass(*cls, info);
        auto netTitle = PropertyBytes(x, pending[i].netTitle);
        auto title = PropertyBytes(x, pending[i].title);
        info.title = netTitle ? *netTitle : (title ? *title : std::string());
        info.title = info.title.substr(0, info.title.find('\0'));
        info.pid = static_cast<int32_t>(Cardinal(x, pending[i].pid).value_or(0));
        result.push_back(std::move(info));
    }
    AskOwnerProcessIds(x, result);
    return result;
}

// Whether each window carries WM_STATE or WM_CLASS (what a window manager's
// client window carries), all asked before any answer is awaited.
std::vector<bool> CarryClientMarks(XConnection* x, const std::vector<WindowHandle>& windows) {
    const uint32_t wmState = x->Atom("WM_STATE");
    std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> asked;
    asked.reserve(windows.size());
    for (WindowHandle w : windows)
        asked.emplace_back(xcb_get_property(x->Conn(), 0, w, wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
                           xcb_get_property(x->Conn(), 0, w, XCB_ATOM_WM_CLASS, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
    std::vector<bool> marked(windows.size(), false);
    for (size_t i = 0; i < windows.size(); ++i) {
        for (const xcb_get_property_cookie_t cookie : {asked[i].first, asked[i].second}) {
            Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(x->Conn(), cookie, nullptr));
            if (reply && reply->type != XCB_ATOM_NONE) marked[i] = true;
        }
    }
    return marked;
}

// Of each list of candidates, the first that carries the client marks (0 for
// none); the lists' windows asked together.
std::vector<WindowHandle> FirstMarkedOfEach(XConnection* x, const std::vector<std::vector<WindowHandle>>& lists) {
    std::vector<WindowHandle> all;
    for (const auto& list : lists) all.insert(all.end(), list.begin(), list.end());
    const std::vector<bool> marked = CarryClientMarks(x, all);
    std::vector<WindowHandle> first(lists.size(), 0);
    size_t at = 0;
    for (size_t i = 0; i < lists.size(); ++i) {
        for (WindowHandle w : lists[i]) {
            if (marked[at++] && first[i] == 0) first[i] = w;
        }
    }
    return first;
}

// The client window inside each of several window manager frames: the first
// child that carries WM_STATE or WM_CLASS, else the first such grandchild
// (children in order, each one's children in order); 0 when none. Each level
// is asked of the display for all frames at once, so that a desktop of many
// frames costs a few round trips, not a few per frame.
std::vector<WindowHandle> ClientsInFrames(XConnection* x, const std::vector<WindowHandle>& frames) {
    const std::vector<std::vector<WindowHandle>> children = ChildrenOfEach(x, frames);
    std::vector<WindowHandle> clients = FirstMarkedOfEach(x, children);
    // One level deeper for the frames still without a client.
    std::vector<size_t> deeper;
    std::vector<WindowHandle> parents;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (clients[i] != 0) continue;
        deeper.push_back(i);
        parents.insert(parents.end(), children[i].begin(), children[i].end());
    }
    if (parents.empty()) return clients;
    const std::vector<std::vector<WindowHandle>> grandchildren = ChildrenOfEach(x, parents);
    std::vector<std::vector<WindowHandle>> lists;
    size_t at = 0;
    for (size_t i : deeper) {
        std::vector<WindowHandle> list;
        for (size_t k = 0; k < children[i].size(); ++k, ++at)
            list.insert(list.end(), grandchildren[at].begin(), grandchildren[at].end());
        lists.push_back(std::move(list));
    }
    const std::vector<WindowHandle> found = FirstMarkedOfEach(x, lists);
    for (size_t k = 0; k < deeper.size(); ++k) clients[deeper[k]] = found[k];
    return clients;
}

// The client of each frame from the window manager's own list of the windows
// it manages (_NET_CLIENT_LIST): a listed window whose parent or grandparent
// is the frame. A few requests for the whole desktop, where searching the
// frames asks about every decoration of each; 0 for a frame the list does
// not explain (or without such a list).
std::vector<WindowHandle> ClientsFromClientList(XConnection* x, const std::vector<WindowHandle>& frames) {
    std::vector<WindowHandle> clients(frames.size(), 0);
    const uint32_t listAtom = x->ExistingAtom("_NET_CLIENT_LIST");
    if (!listAtom || frames.empty()) return clients;
    uint8_t format = 0;
    const auto bytes = PropertyBytes(x, AskProperty(x, x->Root(), listAtom, XCB_ATOM_WINDOW), &format);
    if (!bytes || format != 32) return clients;
    std::vector<WindowHandle> listed(bytes->size() / 4);
    if (!listed.empty()) std::memcpy(listed.data(), bytes->data(), listed.size() * 4);
    std::unordered_map<WindowHandle, size_t> frameAt;
    for (size_t i = 0; i < frames.size(); ++i) frameAt.emplace(frames[i], i);
    // The listed windows' parents, then the grandparents of those not placed yet.
    std::vector<WindowHandle> above = ParentsOfEach(x, listed);
    for (int level = 0; level < 2; ++level) {
        std::vector<WindowHandle> unplaced, unplacedAbove;
        for (size_t i = 0; i < listed.size(); ++i) {
            const auto frame = frameAt.find(above[i]);
            if (frame != frameAt.end()) {
                if (clients[frame->second] == 0) clients[frame->second] = listed[i];
            } else if (above[i] != 0 && above[i] != x->Root()) {
                unplaced.push_back(listed[i]);
                unplacedAbove.push_back(above[i]);
            }
        }
        if (level == 1 || unplaced.empty()) break;
        listed = std::move(unplaced);
        above = ParentsOfEach(x, unplacedAbove);
    }
    return clients;
}

// Top-level windows with their class (WM_CLASS asked with the listing), the
// front-most first: the children of the root that carry a class, and inside
// a window manager's frames the client windows.
std::vector<WindowInfo> TopLevelClasses(XConnection* x) {
    std::vector<WindowHandle> rootChildren = Children(x, x->Root());
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(rootChildren.size());
    for (WindowHandle w : rootChildren)
        cookies.push_back(AskProperty(x, w, XCB_ATOM_WM_CLASS, XCB_GET_PROPERTY_TYPE_ANY));
    // Each root child: its own class, or (a frame) the class of its client.
    std::vector<std::optional<std::string>> classes(rootChildren.size());
    std::vector<size_t> framed;
    std::vector<WindowHandle> frames;
    for (size_t i = 0; i < rootChildren.size(); ++i) {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(x->Conn(), cookies[i], nullptr));
        if (!reply) continue;
        if (reply->type == XCB_ATOM_NONE) {
            framed.push_back(i);
            frames.push_back(rootChildren[i]);
            continue;
        }
        const auto* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
        classes[i] = std::string(value, value + std::max(xcb_get_property_value_length(reply.get()), 0));
    }
    // The window manager's list first; frames it does not explain are searched.
    std::vector<WindowHandle> clients = ClientsFromClientList(x, frames);
    std::vector<size_t> searched;
    std::vector<WindowHandle> unexplained;
    for (size_t k = 0; k < frames.size(); ++k) {
        if (clients[k] != 0) continue;
        searched.push_back(k);
        unexplained.push_back(frames[k]);
    }
    const std::vector<WindowHandle> found = ClientsInFrames(x, unexplained);
    for (size_t k = 0; k < searched.size(); ++k) clients[searched[k]] = found[k];
    std::vector<std::pair<size_t, xcb_get_property_cookie_t>> clientClasses;
    for (size_t k = 0; k < framed.size(); ++k) {
        if (clients[k] == 0) continue;
        rootChildren[framed[k]] = clients[k];
        clientClasses.emplace_back(framed[k], AskProperty(x, clients[k], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING));
    }
    for (const auto& [i, cookie] : clientClasses) classes[i] = PropertyBytes(x, cookie).value_or(std::string());
    std::vector<WindowInfo> result;
    for (size_t i = 0; i < rootChildren.size(); ++i) {
        if (!classes[i]) continue;
        WindowInfo info;
        info.window = rootChildren[i];
        SplitClass(*classes[i], info);
        result.push_back(std::move(info));
    }
    // The server lists children bottom to top; callers expect the front first.
    std::reverse(result.begin(), result.end());
    return result;
}

std::vector<WindowHandle> TopLevelHandles(XConnection* x) {
    std::vector<WindowHandle> handles;
    for (const WindowInfo& info : TopLevelClasses(x)) handles.push_back(info.window);
    return handles;
}

// The top-level window that contains w (w itself when it is one).
WindowHandle TopLevelOf(XConnection* x, WindowHandle w) {
    const std::vector<WindowHandle> tops = TopLevelHandles(x);
    for (WindowHandle cur = w; cur != 0 && cur != x->Root(); cur = ParentOf(x, cur)) {
        if (std::find(tops.begin(), tops.end(), cur) != tops.end()) return cur;
        // A frame of the window manager: its client is the top-level window.
        if (ParentOf(x, cur) == x->Root()) return ClientsInFrames(x, {cur}).front();
    }
    return 0;
}

bool WindowManagerSupports(XConnection* x, const std::string& what) {
    const uint32_t check = x->ExistingAtom("_NET_SUPPORTING_WM_CHECK");
    const uint32_t supported = x->ExistingAtom("_NET_SUPPORTED");
    if (!check || !supported) return false;
    // Both asked before either answer is awaited.
    const auto askedWm = AskProperty(x, x->Root(), check, XCB_ATOM_WINDOW);
    const auto askedList = AskProperty(x, x->Root(), supported, XCB_ATOM_ATOM);
    const auto wm = Cardinal(x, askedWm);
    const auto list = PropertyBytes(x, askedList);
    if (!wm || !*wm || !IsWindow(*wm)) return false;
    const uint32_t atom = x->ExistingAtom(what);
    if (!list || !atom) return false;
    for (size_t i = 0; i + 4 <= list->size(); i += 4) {
        uint32_t a = 0;
        std::memcpy(&a, list->data() + i, 4);
        if (a == atom) return true;
    }
    return false;
}

bool SendClientMessage(XConnection* x, WindowHandle destination, WindowHandle about, uint32_t type,
                       const uint32_t (&data)[5], uint32_t eventMask) {
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = about;
    event.type = type;
    std::memcpy(event.data.data32, data, sizeof data);
    auto cookie = xcb_send_event_checked(x->Conn(), 0, destination, eventMask, reinterpret_cast<const char*>(&event));
    Reply<xcb_generic_error_t> error(xcb_request_check(x->Conn(), cookie));
    if (error) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    return true;
}

bool Checked(XConnection* x, xcb_void_cookie_t cookie) {
    Reply<xcb_generic_error_t> error(xcb_request_check(x->Conn(), cookie));
    if (error) return Fail(error->error_code == XCB_WINDOW ? ERROR_INVALID_WINDOW_HANDLE : 87);
    return true;
}

// Real and effective uid of a process, from /proc (one read: the helper's
// poll asks this of every Access window each second).
bool ProcessUids(pid_t pid, uid_t& real, uid_t& effective) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[4096];
    const ssize_t n = ::read(fd, text, sizeof(text) - 1);
    ::close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    const char* line = std::strstr(text, "\nUid:");
    long r = -1, e = -1;
    if (!line || std::sscanf(line + 5, "%ld %ld", &r, &e) != 2 || r < 0 || e < 0) return false;
    real = static_cast<uid_t>(r);
    effective = static_cast<uid_t>(e);
    return true;
}

// A full listing of the display's top-level windows: each is seen now (for
// the first time when it is new), and windows no longer there are forgotten.
void NoteListing(XConnection* x, const std::vector<WindowInfo>& windows) {
    WindowSightings& sightings = x->Sightings();
    const int64_t now = WindowSightings::NowMs();
    std::vector<uint32_t> listed;
    listed.reserve(windows.size());
    for (const WindowInfo& info : windows) {
        sightings.FirstSeen(info.window, info.pid, now);
        listed.push_back(info.window);
    }
    sightings.KeepOnly(listed);
}

// The process pid runs as uid, really and effectively, and had started when
// the window was first seen: it is the window's maker, still running, and
// not a process that took the pid of a maker that ended.
bool MadeByProcessOf(XConnection* x, WindowHandle window, pid_t pid, uid_t uid) {
    // Seen now, whoever its maker is.
    const int64_t firstSeen = x->Sightings().FirstSeen(window, pid, WindowSightings::NowMs());
    uid_t real = 0, effective = 0;
    if (pid <= 0 || !ProcessUids(pid, real, effective) || real != uid || effective != uid) return false;
    const std::optional<int64_t> started = WindowSightings::ProcessStartMs(pid);
    return started && *started <= firstSeen;
}

}  // namespace

int32_t LastError() { return t_lastError; }

bool DisplayAvailable() { return XConnection::Get() != nullptr; }

std::vector<WindowInfo> TopLevelWindows() {
    XConnection* x = Connection();
    if (!x) return {};
    std::vector<WindowInfo> windows = Describe(x, TopLevelHandles(x));
    NoteListing(x, windows);
    return windows;
}

std::vector<WindowInfo> TopLevelWindowClasses() {
    XConnection* x = Connection();
    if (!x) return {};
    std::vector<WindowInfo> windows = TopLevelClasses(x);
    NoteListing(x, windows);
    return windows;
}

std::vector<WindowInfo> ChildWindows(WindowHandle parent) {
    XConnection* x = Connection();
    if (!x) return {};
    return Describe(x, Children(x, parent));
}

bool IsWindow(WindowHandle window) {
    XConnection* x = Connection();
    if (!x || window == 0) return false;
    Reply<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(x->Conn(), xcb_get_window_attributes(x->Conn(), window), nullptr));
    return reply != nullptr;
}

std::string WindowClassName(WindowHandle window) {
    XConnection* x = Connection();
    if (!x) return {};
    WindowInfo info;
    if (auto cls = PropertyBytes(x, AskProperty(x, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING))) SplitClass(*cls, info);
    return info.className;
}

std::string WindowTitle(WindowHandle window) {
    XConnection* x = Connection();
    if (!x) return {};
    return Describe(x, {window}).front().title;
}

int32_t WindowProcessId(WindowHandle window) {
    XConnection* x = Connection();
    if (!x) return 0;
    if (auto pid = Cardinal(x, AskProperty(x, window, x->Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL))) {
        if (*pid) return static_cast<int32_t>(*pid);
    }
    return WindowOwnerProcessId(window);
}

bool WaitForInputIdle(int32_t processId, int processFd, int32_t timeoutMs) {
    // Short looks: a program's first window usually comes within tens of
    // milliseconds, and whoever waits is blocked meanwhile.
    constexpr int kLookIntervalMs = 15;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        for (const WindowInfo& info : TopLevelWindows()) {
            if (info.pid == processId) return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd ended{processFd, POLLIN, 0};
        const int wait = static_cast<int>(std::min<int64_t>(left, kLookIntervalMs));
        if (processFd < 0) {
            ::poll(nullptr, 0, wait);
        } else if (::poll(&ended, 1, wait) > 0) {
            return false;
        }
    }
}

int32_t WindowOwnerProcessId(WindowHandle window) {
    XConnection* x = Connection();
    if (!x || window == 0) return 0;
    if (x->HasXRes()) return OwnerPids(x, {window}).front();
    auto pid = Cardinal(x, AskProperty(x, window, x->Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL));
    return static_cast<int32_t>(pid.value_or(0));
}

std::vector<WindowHandle> WindowsOfUser(const std::vector<WindowHandle>& windows, uid_t uid) {
    XConnection* x = Connection();
    if (!x) return {};
    std::vector<int32_t> pids;
    if (x->HasXRes()) {
        pids = OwnerPids(x, windows);
    } else {
        for (WindowHandle window : windows) pids.push_back(WindowOwnerProcessId(window));
    }
    std::vector<WindowHandle> theirs;
    for (size_t i = 0; i < windows.size(); ++i)
        if (MadeByProcessOf(x, windows[i], pids[i], uid)) theirs.push_back(windows[i]);
    return theirs;
}

bool WindowOfUser(WindowHandle window, uid_t uid) { return !WindowsOfUser({window}, uid).empty(); }

bool SetWindowProperty(WindowHandle window, const std::string& name, uint32_t value) {
    XConnection* x = Connection();
    if (!x) return false;
    if (name.empty()) return Fail(87);
    return Checked(x, xcb_change_property_checked(x->Conn(), XCB_PROP_MODE_REPLACE, window, x->Atom(name),
                                                  XCB_ATOM_CARDINAL, 32, 1, &value));
}

std::optional<uint32_t> GetWindowProperty(WindowHandle window, const std::string& name) {
    return GetWindowProperties(window, {{name}}).front().number;
}

bool RemoveWindowProperty(WindowHandle window, const std::string& name) {
    XConnection* x = Connection();
    if (!x) return false;
    const uint32_t atom = x->ExistingAtom(name);
    if (!atom) return true;
    return Checked(x, xcb_delete_property_checked(x->Conn(), window, atom));
}

std::optional<std::string> GetWindowTextProperty(WindowHandle window, const std::string& name) {
    return GetWindowProperties(window, {{name, true}}).front().text;
}

std::vector<WindowPropertyValue> GetWindowProperties(WindowHandle window,
                                                     const std::vector<WindowPropertyRead>& reads) {
    std::vector<WindowPropertyValue> values(reads.size());
    XConnection* x = Connection();
    if (!x) return values;
    std::vector<std::string> names;
    for (const WindowPropertyRead& read : reads) names.push_back(read.name);
    const std::vector<uint32_t> atoms = x->ExistingAtoms(names);
    std::vector<std::optional<xcb_get_property_cookie_t>> asked(reads.size());
    for (size_t i = 0; i < reads.size(); ++i) {
        if (!atoms[i]) continue;
        asked[i] = AskProperty(x, window, atoms[i],
                               reads[i].text ? uint32_t{XCB_GET_PROPERTY_TYPE_ANY} : uint32_t{XCB_ATOM_CARDINAL});
    }
    for (size_t i = 0; i < reads.size(); ++i) {
        if (!asked[i]) continue;
        if (reads[i].text) values[i].text = Text(x, *asked[i]);
        else values[i].number = Cardinal(x, *asked[i]);
    }
    return values;
}

WindowHandle ForegroundWindow() {
    XConnection* x = Connection();
    if (!x) return 0;
    if (WindowManagerSupports(x, "_NET_ACTIVE_WINDOW")) {
        auto active = Cardinal(x, AskProperty(x, x->Root(), x->Atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW));
        return active.value_or(0);
    }
    Reply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(x->Conn(), xcb_get_input_focus(x->Conn()), nullptr));
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
        focus->focus == x->Root()) {
        return 0;
    }
    return TopLevelOf(x, focus->focus);
}

bool SetForegroundWindow(WindowHandle window) {
    XConnection* x = Connection();
    if (!x) return false;
    if (!IsWindow(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    if (WindowManagerSupports(x, "_NET_ACTIVE_WINDOW")) {
        // Source 2: a request on the user's behalf, which focus-stealing
        // prevention lets through.
        const uint32_t data[5] = {2, XCB_CURRENT_TIME, 0, 0, 0};
        return SendClientMessage(x, x->Root(), window, x->Atom("_NET_ACTIVE_WINDOW"), data,
                                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    }
    // No window manager: the window is a child of the root; raise it and
    // give it the focus ourselves.
    xcb_map_window(x->Conn(), window);
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(x->Conn(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    return Checked(x, xcb_set_input_focus_checked(x->Conn(), XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME));
}

bool IsMinimized(WindowHandle window) {
    XConnection* x = Connection();
    if (!x) return false;
    const uint32_t wmState = x->ExistingAtom("WM_STATE");
    if (!wmState) return false;
    uint8_t format = 0;
    auto bytes = PropertyBytes(x, AskProperty(x, window, wmState, wmState), &format);
    if (!bytes || format != 32 || bytes->size() < 4) return false;
    uint32_t state = 0;
    std::memcpy(&state, bytes->data(), 4);
    return state == 3;  // IconicState
}

bool ShowWindow(WindowHandle window) {
    XConnection* x = Connection();
    if (!x) return false;
    return Checked(x, xcb_map_window_checked(x->Conn(), window));
}

bool SendWindowMessage(WindowHandle window, uint32_t message, uint32_t wParam, uint32_t lParam) {
    XConnection* x = Connection();
    if (!x) return false;
    const uint32_t data[5] = {message, wParam, lParam, 0, 0};
    if (!SendClientMessage(x, window, window, x->Atom("_QAV_WINDOW_MESSAGE"), data, XCB_EVENT_MASK_NO_EVENT)) {
        return false;
    }
    x->Sync();
    return true;
}

bool SetFixedWindowHints(WindowHandle window, bool closable, xcb_connection_t* via) {
    using namespace MotifHints;
    const std::array<uint32_t, 5> hints{FlagFunctions | FlagDecorations,
                                        FunctionMove | (closable ? FunctionClose : 0u),
                                        DecorBorder | DecorTitle | DecorMenu, 0, 0};
    constexpr char kName[] = "_MOTIF_WM_HINTS";
    if (via == nullptr) {
        XConnection* x = Connection();
        if (!x) return false;
        const uint32_t atom = x->Atom(kName);
        return Checked(x, xcb_change_property_checked(x->Conn(), XCB_PROP_MODE_REPLACE, window, atom, atom, 32,
                                                      hints.size(), hints.data()));
    }
    Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(via, xcb_intern_atom(via, 0, sizeof(kName) - 1, kName), nullptr));
    if (!atom) return Fail(ERROR_NOT_READY);
    Reply<xcb_generic_error_t> error(xcb_request_check(
        via, xcb_change_property_checked(via, XCB_PROP_MODE_REPLACE, window, atom->atom, atom->atom, 32,
                                         hints.size(), hints.data())));
    if (error) return Fail(error->error_code == XCB_WINDOW ? ERROR_INVALID_WINDOW_HANDLE : 87);
    return true;
}

std::optional<std::array<uint32_t, 5>> GetMotifWindowHints(WindowHandle window) {
    XConnection* x = Connection();
    if (!x) return std::nullopt;
    const uint32_t atom = x->ExistingAtom("_MOTIF_WM_HINTS");
    if (!atom) return std::nullopt;
    uint8_t format = 0;
    const auto bytes = PropertyBytes(x, AskProperty(x, window, atom, atom), &format);
    std::array<uint32_t, 5> hints{};
    if (!bytes || format != 32 || bytes->size() < sizeof(hints)) return std::nullopt;
    std::memcpy(hints.data(), bytes->data(), sizeof(hints));
    return hints;
}

bool RequestClose(WindowHandle window) {
    XConnection* x = Connection();
    if (!x) return false;
    const uint32_t protocols = x->ExistingAtom("WM_PROTOCOLS");
    const uint32_t deleteWindow = x->ExistingAtom("WM_DELETE_WINDOW");
    if (!IsWindow(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    if (!protocols || !deleteWindow) return Fail(50);
    auto list = PropertyBytes(x, AskProperty(x, window, protocols, XCB_ATOM_ATOM));
    bool supported = false;
    for (size_t i = 0; list && i + 4 <= list->size(); i += 4) {
        uint32_t a = 0;
        std::memcpy(&a, list->data() + i, 4);
        supported = supported || a == deleteWindow;
    }
    if (!supported) return Fail(50);
    const uint32_t data[5] = {deleteWindow, XCB_CURRENT_TIME, 0, 0, 0};
    if (!SendClientMessage(x, window, window, protocols, data, XCB_EVENT_MASK_NO_EVENT)) return false;
    x->Sync();
    return true;
}

bool SignalWindowProcess(WindowHandle window, uid_t expectedUid, int signal) {
    XConnection* x = Connection();
    if (!x) return false;
    const int32_t pid = WindowOwnerProcessId(window);
    if (pid <= 0) return Fail(IsWindow(window) ? 87 : ERROR_INVALID_WINDOW_HANDLE);
    // Hold the process first, then check it: a pid freed and reused after
    // this point cannot receive the signal through the descriptor.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return Fail(87);
    bool ok = false;
    uid_t real = 0, effective = 0;
    if (!ProcessUids(pid, real, effective)) {
        t_lastError = 87;
    } else if (real != expectedUid || effective != expectedUid || !MadeByProcessOf(x, window, pid, expectedUid)) {
        t_lastError = 5;
    } else if (WindowOwnerProcessId(window) != pid) {
        t_lastError = ERROR_INVALID_WINDOW_HANDLE;
    } else if (syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) != 0) {
        t_lastError = errno == EPERM ? 5 : 87;
    } else {
        ok = true;
    }
    close(pidfd);
    return ok;
}

}  // namespace Desktop

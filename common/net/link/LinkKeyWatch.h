#pragma once
// Watches the key of the secure link for a server or client of it: once a
// IntervalMs it asks for the key a new link would be made with now (the
// owner's LinkKey, which reads the site's keys afresh at most once a second)
// and, when that is another than at the last look, tells the owner, which
// ends the links made with the keys before: a link made with keys that are
// no longer the site's ends within two seconds of the change, whatever it is
// doing, and is made again (or refused) under the keys of now.
//
// Owns: its timer. Knows nothing of the links: Outdated says whether one is.

#include <cstdint>
#include <functional>
#include <memory>

#include "CTimer.h"

class SiteLinkKey;
class Socket;

class LinkKeyWatch {
public:
    static constexpr int32_t IntervalMs = 1000;  // documented; CTimer scales it
    static constexpr const char* LinesText = " links made with keys that are no longer this site's";

    using KeySource = std::function<std::shared_ptr<const SiteLinkKey>()>;
    using Changed = std::function<void(const std::shared_ptr<const SiteLinkKey>& now)>;

    // Watches from now on (the key of now counts as the last one seen).
    void Start(KeySource source, Changed changed);
    bool Started() const { return static_cast<bool>(m_source); }

    // True when both are none (the plain protocol of the built-in keys) or the same key.
    static bool SameKey(const SiteLinkKey* a, const SiteLinkKey* b);
    // True when the link was made with other keys than now's: a secure link
    // with another key, or a plain one (not let speak plain by its owner's
    // rule) while the site has keys of its own.
    static bool Outdated(const Socket& link, const std::shared_ptr<const SiteLinkKey>& now);

private:
    void Look();

    KeySource m_source;
    Changed m_changed;
    std::shared_ptr<const SiteLinkKey> m_last;
    CTimer m_timer;
};

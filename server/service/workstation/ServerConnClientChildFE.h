#pragma once
// One running frontend instance of a user's helper on a workstation: started
// ("FRONTEND_START") and ended ("FRONTEND_END") as the helper reports them,
// shown to control panels and written to the activity log (type 4).
//
// The helper child's map of open frontends holds the instance (keyed by the
// window handle); the instance reaches the child only through its weak
// parent reference. Init announces the instance, End announces its end; the
// child calls End before it lets go of the instance, on every way an instance
// ends. The destructor announces nothing.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "QAVObject.h"
#include "WeakEventReference.h"

class ServerConnClientChild;

class ServerConnClientChildFE : public QAVObject {
public:
    std::shared_ptr<WeakEventReference> ParentReference;
    int32_t FrontendID = 0;  // 0 when the workstation did not know it
    int32_t FrontendVersionID = 0;
    int32_t hWnd = 0;
    // Server tick at which the instance started; valid only when
    // StartTickKnown (the workstation reported a running time).
    int64_t StartTick = 0;
    bool StartTickKnown = false;
    std::string AccessVersion;
    std::string DBFilename;

    // The helper child, through the parent reference.
    std::shared_ptr<ServerConnClientChild> Child() const;

    // "FRONTEND_START" to control panels, then "Frontend started: " (type 4)
    // when the frontend is known. Errors go to the caller.
    void Init();
    // "FRONTEND_END" to control panels, then "Frontend stopped: " (type 4);
    // once. Errors go to the caller.
    void End();

    // 8 fields: workstation connection id, helper ChildID, FrontendID,
    // FrontendVersionID, hWnd, milliseconds running (0 when unknown),
    // AccessVersion, DBFilename.
    std::string FrontendStartMessage() const;
    // 5 fields: workstation connection id, helper ChildID, FrontendID,
    // FrontendVersionID, hWnd.
    std::string FrontendEndMessage() const;
    // The frontend's name and the version's friendly number; both "" when
    // the version is not in the repository.
    std::pair<std::string, std::string> NameAndVersion() const;

private:
    // The activity log's line what + name and version, the journal's entry
    // with the frontend and version as its fields.
    void LogStartOrStop(const std::string& what) const;
    bool m_Ended = false;
};

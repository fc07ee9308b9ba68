#pragma once
// Which page commands of the main window are enabled, from the current tab
// and the current rows of the lists. The rules never look at the link: the
// commands stay available while the service is unreachable, except the
// connection method, which needs the selected workstation to be connected
// (as its list shows it).
//
// States() lists every item the rules govern, in the order they are set, with
// the name of the bar that holds it; items not listed are never touched.

#include <string>
#include <vector>

class PageCommandStates {
public:
    struct Conditions {
        bool FrontendsPage = false;         // tab 0 is current
        bool FrontendSelected = false;      // grdFrontends has a current row
        bool VersionSelected = false;       // grdFrontendVersions has a current row
        bool InstanceSelected = false;      // grdFrontendUsers has a current row
        bool UserSelected = false;          // grdUsers has a current row
        bool WorkstationSelected = false;   // grdWorkstations has a current row
        bool WorkstationConnected = false;  // its "GrayMode" column is 0
        bool GroupEditable = false;         // a group other than "Everyone" is current
    };
    struct ItemState {
        std::string Bar;  // "lxpMenu", "lxpFrontends", ...
        std::string Key;
        bool Enabled = false;
    };

    static std::vector<ItemState> States(const Conditions& c);
};

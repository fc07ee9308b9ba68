/*
 * Turns a set of conditions into the enabled state of each governed bar item. The result depends
 * on the conditions alone and touches no bar; applying it is left to the caller.
 */
#include "PageCommandStates.h"

std::vector<PageCommandStates::ItemState> PageCommandStates::States(const Conditions& c) {
    // The menu bar's commands for an existing frontend need the page as well as a row, while those
    // of lxpFrontends need just the row. With a frontend selected and another tab current,
    // KEY_FRONTEND_EDIT is off in lxpMenu and on in lxpFrontends.
    const bool frontendCommands = c.FrontendsPage && c.FrontendSelected;
    return {
        {"lxpMenu", "KEY_FRONTEND_NEW", c.FrontendsPage},
        {"lxpMenu", "KEY_FRONTEND_EDIT", frontendCommands},
        {"lxpMenu", "KEY_FRONTEND_DELETE", frontendCommands},
        {"lxpMenu", "KEY_FRONTEND_DEPLOY", frontendCommands},
        {"lxpMenu", "KEY_FRONTEND_OPEN_ACCESS", frontendCommands},
        {"lxpFrontends", "KEY_FRONTEND_EDIT", c.FrontendSelected},
        {"lxpFrontends", "KEY_FRONTEND_DELETE", c.FrontendSelected},
        {"lxpFrontends", "KEY_FRONTEND_DEPLOY", c.FrontendSelected},
        {"lxpFrontends", "KEY_FRONTEND_OPEN_ACCESS", c.FrontendSelected},
        {"lxpUsers", "KEY_USER_DELETE", c.UserSelected},
        {"lxpFrontends2", "KEY_FRONTEND_VERSION_EDIT", c.VersionSelected},
        {"lxpFrontends2", "KEY_FRONTEND_CLOSE", c.InstanceSelected},
        {"lxpFrontends2", "KEY_FRONTEND_CLOSE2", c.InstanceSelected},
        {"lxpWorkstations", "KEY_WORKSTATION_EDIT", c.WorkstationSelected},
        {"lxpWorkstations", "KEY_WORKSTATION_DELETE", c.WorkstationSelected},
        {"lxpWorkstations", "KEY_WORKSTATION_CONN_METHOD", c.WorkstationConnected},
        {"lxpMenu", "KEY_GROUP_EDIT", c.GroupEditable},
        {"lxpMenu", "KEY_GROUP_DELETE", c.GroupEditable},
        {"lxpGroups", "KEY_GROUP_EDIT", c.GroupEditable},
        {"lxpGroups", "KEY_GROUP_DELETE", c.GroupEditable},
    };
}

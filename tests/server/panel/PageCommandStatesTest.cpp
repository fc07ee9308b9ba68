// The page commands' enabled states by tab and selection: each condition
// switches exactly its own items, whatever the others are.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "PageCommandStates.h"

namespace {
using Conditions = PageCommandStates::Conditions;

std::set<std::string> Enabled(const Conditions& c) {
    std::set<std::string> on;
    for (const auto& item : PageCommandStates::States(c))
        if (item.Enabled) on.insert(item.Bar + "." + item.Key);
    return on;
}

TEST(PageCommandStatesTest, EachConditionEnablesItsOwnItems) {
    const struct {
        const char* name;
        Conditions c;
        std::set<std::string> on;
    } cases[] = {
        {"nothing", {}, {}},
        {"frontends page only", {.FrontendsPage = true}, {"lxpMenu.KEY_FRONTEND_NEW"}},
        // Groups tab with a frontend still selected: menu items off, pane items on.
        {"frontend selected on another tab",
         {.FrontendSelected = true},
         {"lxpFrontends.KEY_FRONTEND_EDIT", "lxpFrontends.KEY_FRONTEND_DELETE", "lxpFrontends.KEY_FRONTEND_DEPLOY",
          "lxpFrontends.KEY_FRONTEND_OPEN_ACCESS"}},
        {"frontend selected on its page",
         {.FrontendsPage = true, .FrontendSelected = true},
         {"lxpMenu.KEY_FRONTEND_NEW", "lxpMenu.KEY_FRONTEND_EDIT", "lxpMenu.KEY_FRONTEND_DELETE",
          "lxpMenu.KEY_FRONTEND_DEPLOY", "lxpMenu.KEY_FRONTEND_OPEN_ACCESS", "lxpFrontends.KEY_FRONTEND_EDIT",
          "lxpFrontends.KEY_FRONTEND_DELETE", "lxpFrontends.KEY_FRONTEND_DEPLOY",
          "lxpFrontends.KEY_FRONTEND_OPEN_ACCESS"}},
        {"version", {.VersionSelected = true}, {"lxpFrontends2.KEY_FRONTEND_VERSION_EDIT"}},
        {"instance", {.InstanceSelected = true}, {"lxpFrontends2.KEY_FRONTEND_CLOSE", "lxpFrontends2.KEY_FRONTEND_CLOSE2"}},
        // A user selected and no workstation.
        {"user", {.UserSelected = true}, {"lxpUsers.KEY_USER_DELETE"}},
        // A workstation that is not connected.
        {"unconnected workstation",
         {.WorkstationSelected = true},
         {"lxpWorkstations.KEY_WORKSTATION_EDIT", "lxpWorkstations.KEY_WORKSTATION_DELETE"}},
        {"connected workstation",
         {.WorkstationSelected = true, .WorkstationConnected = true},
         {"lxpWorkstations.KEY_WORKSTATION_EDIT", "lxpWorkstations.KEY_WORKSTATION_DELETE",
          "lxpWorkstations.KEY_WORKSTATION_CONN_METHOD"}},
        // "Everyone" is not editable: the same as no group.
        {"group",
         {.GroupEditable = true},
         {"lxpMenu.KEY_GROUP_EDIT", "lxpMenu.KEY_GROUP_DELETE", "lxpGroups.KEY_GROUP_EDIT", "lxpGroups.KEY_GROUP_DELETE"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Enabled(c.c), c.on) << c.name;
}

}  // namespace

#pragma once
// What the workstation and close dialogs use of the main window: its live
// model, its link and the frontend and running instances selected in it. The
// window fills these in when it opens a dialog; a test fills in its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ServerMain_ActiveFE;
class ServerMain_ConnWorkstation;

struct PanelWindowAccess {
    // The connected workstation with the repository's WorkstationID, or none.
    std::function<std::shared_ptr<ServerMain_ConnWorkstation>(int32_t WorkstationID)> GetWorkstationByWorkstationID;
    // Sends one message over the link; true when it was handed to the socket.
    std::function<bool(const std::string& context, const std::string& cmd, const std::vector<std::string>& params)>
        SendData;
    // The frontend selected in the frontends list (0 for none) and its name.
    std::function<int32_t()> SelectedFrontendID;
    std::function<std::string()> SelectedFrontendName;
    // The selected rows of the current-users pane, in order, and the running
    // instance a row stands for (none when it has ended meanwhile).
    std::function<std::vector<int32_t>()> SelectedInstanceRows;
    std::function<std::shared_ptr<ServerMain_ActiveFE>(int32_t row)> SelectedFrontendOpenInstanceByRow;
};

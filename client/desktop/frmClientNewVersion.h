#pragma once
// frmClientNewVersion: tells the user that a new version of a running
// frontend has been released and that closing and re-opening it starts the
// new version. It closes nothing itself and stays until the user presses
// "OK" or closes it. One notice per frontend: IsOpen finds an open one.
//
// The notice owns itself: created with new, it deletes itself when closed.
// It is shown above all other windows without taking the focus.

#include <QWidget>

#include <cstdint>
#include <string>

class Icon;
class QLabel;
class QPushButton;

class frmClientNewVersion : public QWidget {
    Q_OBJECT
public:
    // Inside width and the controls' places, in pixels.
    static constexpr int kInsideWidth = 397;
    static constexpr int kLabelLeft = 48;
    static constexpr int kLabelTop = 16;
    static constexpr int kLabelWidth = 344;
    static constexpr int kButtonWidth = 85;
    static constexpr int kButtonHeight = 25;
    static constexpr int kLowestButtonTop = 48;   // the button never sits higher
    static constexpr int kButtonBelowText = 16;   // at least this far below the text
    static constexpr int kBottomMargin = 8;

    explicit frmClientNewVersion(QWidget* parent = nullptr);

    int32_t FrontendID() const { return m_frontendID; }
    const std::string& FrontendName() const { return m_frontendName; }

    // Fills the notice for the frontend and shows it.
    void ShowDialog(int32_t frontendID, const std::string& frontendName);
    // Whether a notice for the frontend is open in this process.
    static bool IsOpen(int32_t frontendID);

    // The notice's text for a frontend name.
    static std::string MessageText(const std::string& frontendName);

    Icon* Icon1 = nullptr;
    QLabel* lblMessage = nullptr;
    QPushButton* cmdClose = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void PositionOnScreen();

    int32_t m_frontendID = 0;
    std::string m_frontendName;
    bool m_unloaded = false;
};

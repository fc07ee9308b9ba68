#pragma once
// frmServerRepositoryChange ("Repository Location Change"): asks what to do
// with a newly chosen repository folder: move the current repository there,
// use the repository that is already there, or create a new one. The options
// offered and the one preselected follow what the two folders hold; the
// question names the folders, and the dialog widens for long paths.

#include <QDialog>
#include <QIcon>

#include <cstdint>
#include <string>

class QLabel;
class QPushButton;
class QRadioButton;

class frmServerRepositoryChange : public QDialog {
    Q_OBJECT
public:
    // Inner width of the dialog before a long question widens it (twips).
    static constexpr int32_t InnerWidth = 6000;

    explicit frmServerRepositoryChange(QWidget* parent = nullptr);

    // Shows the dialog modally; the choice: 0 cancelled, 1 move, 2 use
    // existing, 3 create new.
    static int32_t ShowModal(const std::string& strOldPath, const std::string& strNewPath, QWidget* parent = nullptr);
    // Fills the dialog for the two folders (the first half of ShowModal).
    void Prepare(const std::string& strOldPath, const std::string& strNewPath);
    int32_t Result() const { return m_Result; }

    // The question for what the two folders hold.
    static std::string Question(bool oldIsRepository, bool newIsRepository, const std::string& oldPath,
                                const std::string& newPath);

    QRadioButton* optCreate = nullptr;
    QRadioButton* optMigrate = nullptr;
    QRadioButton* optExisting = nullptr;
    QLabel* lblMessage = nullptr;
    QLabel* imgIcon = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;

    void cmdOK_Click();
    void cmdCancel_Click();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void BuildControls();
    void Arrange();

    std::string m_NewPath;
    bool m_OldIsRepository = false;
    bool m_NewIsRepository = false;
    int32_t m_Result = 0;
    QIcon m_Icon;
};

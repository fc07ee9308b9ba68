#pragma once
// The picker of an AddRemoveList: a modal dialog listing the identifiers that
// can still be added as a check list, with "Add" (enabled while a row is
// ticked; Enter in the list) and "Cancel" (Escape). It cannot be made smaller
// than its size when it opens.

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>

#include "LongVector.h"
#include "MinSize.h"

class LongVectorList;
class QPushButton;

class frmAddRemoveList_Add : public QDialog {
    Q_OBJECT
public:
    // The name of each row; DisplayName is empty on entry.
    std::function<void(int32_t id, std::string& DisplayName)> LookupName;

    explicit frmAddRemoveList_Add(QWidget* parent = nullptr);

    // Shows vecList unticked, with the rows' image IconType and the window
    // title Caption, until the user closes the dialog. The ticked identifiers
    // in list order after "Add"; an empty list otherwise.
    LongVector ShowModal(const LongVector& vecList, int32_t IconType, const std::string& Caption);

    LongVectorList& List() const { return *lstList; }
    QPushButton& OKButton() const { return *cmdOK; }
    QPushButton& CancelButton() const { return *cmdCancel; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void lstList_Changed();
    void lstList_KeyDown(int KeyCode, int Shift);
    void lstList_MoveFocus(bool Backwards);

    LongVectorList* lstList;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;
    bool m_OK = false;
    MinSize m_minSize;
};

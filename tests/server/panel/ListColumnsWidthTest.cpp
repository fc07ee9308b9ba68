// The main window's lists whose columns keep their own widths (users,
// workstations, a frontend's current users): the last shown column takes the
// room the others leave, so no empty band stays at a list's right; a window
// too narrow for the columns scrolls the list sideways instead of squeezing
// them.
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTabWidget>
#include <QTreeView>

#include "GridControl.h"
#include "MainWindowFixture.h"

namespace {
// The right edge of the last shown column, in the list area.
int ColumnsRight(const QTreeView& view) {
    int right = 0;
    for (int section = 0; section < view.header()->count(); ++section)
        if (!view.header()->isSectionHidden(section))
            right = std::max(right, view.header()->sectionViewportPosition(section) + view.header()->sectionSize(section));
    return right;
}
}  // namespace

class ListColumnsWidthTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        PrepareRepository();
    }
    void ShowTab(int tab, QSize size) {
        window->resize(size);
        window->tabMain->setCurrentIndex(tab);
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
};

TEST_F(ListColumnsWidthTest, ListsLeaveNoEmptyBandAndScrollWhenTooNarrow) {
    ASSERT_NE(OpenWindow(), nullptr);
    window->show();
    struct List {
        const char* name;
        int tab;
        GridControl* grid;
    };
    const List lists[] = {
        {"users", frmServerMain::TabUsers, window->grdUsers},
        {"workstations", frmServerMain::TabWorkstations, window->grdWorkstations},
        {"current users", frmServerMain::TabFrontends, window->grdFrontendUsers},
    };
    for (const List& list : lists) {
        SCOPED_TRACE(list.name);
        QTreeView& view = *list.grid->View();
        ShowTab(list.tab, QSize(1600, 700));
        EXPECT_GE(ColumnsRight(view), view.viewport()->width());
        EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);

        ShowTab(list.tab, QSize(420, 310));
        EXPECT_GT(view.horizontalScrollBar()->maximum(), 0);
    }
}

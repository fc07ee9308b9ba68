// The control panel's bar control and grid additions: the menu bar with its
// File menu dropped down, a task pane of buttons, toggles and a flexible gap
// above a list, the status bar with its images, and a grid sorted by a date
// that tips the whole text of a cut-off cell.
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>

#include "CommandBar.h"
#include "GalleryScene.h"
#include "GridControl.h"
#include "ListImages.h"

namespace {
using Kind = CommandBarItem::Kind;

// 16 x 16 pictures drawn here: the gallery carries no image files of its own.
QIcon Drawn(const std::function<void(QPainter&)>& draw) {
    // A new QPixmap starts with undefined contents, so it is cleared to transparent before
    // anything is painted; otherwise stray pixels would show around the shape.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The painter arrives with antialiasing on and the default pen and no brush, so each drawing
    // sets the pen and brush it needs. Coordinates run from 0 to 16, with y growing downwards.
    draw(painter);
    return QIcon(pixmap);
}

QIcon Tick() {
    return Drawn([](QPainter& p) {
        p.setPen(QPen(QColor(0, 150, 0), 2.5));
        // A short stroke down from (3, 8) to (7, 12), then a long one up to (13, 3); the smaller y
        // is the higher point.
        p.drawPolyline(QPolygonF({QPointF(3, 8), QPointF(7, 12), QPointF(13, 3)}));
    });
}

QIcon Triangle() {
    return Drawn([](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 160, 0));
        p.drawPolygon(QPolygonF({QPointF(4, 2), QPointF(13, 8), QPointF(4, 14)}));
    });
}

QIcon Cross() {
    return Drawn([](QPainter& p) {
        p.setPen(QPen(QColor(200, 0, 0), 2.5));
        p.drawLine(4, 4, 12, 12);
        p.drawLine(12, 4, 4, 12);
    });
}

QIcon Pencil() {
    return Drawn([](QPainter& p) {
        p.setPen(QPen(QColor(40, 40, 160), 3));
        p.drawLine(3, 13, 12, 4);
    });
}

QIcon Padlock(bool closed) {
    return Drawn([closed](QPainter& p) {
        p.setPen(QPen(QColor(120, 90, 0), 1.6));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // Closed, the shackle spans 180 * 16 = 2880, a half circle whose two ends reach down to
        // the body. Open, it spans 150 * 16 = 2400 and stops 30 degrees short, at about (5, 3.8),
        // which leaves a gap on the left above the body's top edge at y = 7.
        p.drawArc(QRectF(4.5, 1.5, 7, 9), 0, closed ? 180 * 16 : 150 * 16);
        p.setBrush(QColor(230, 180, 40));
        p.drawRect(QRectF(3, 7, 10, 7));
    });
}

QIcon Exclamation() {
    return Drawn([](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(230, 160, 0));
        p.drawEllipse(QRectF(1, 1, 14, 14));
        // The disc was filled without an outline; the white pen is set after it, so the stroke and
        // the dot lie on top of the disc.
        p.setPen(QPen(Qt::white, 2));
        p.drawLine(8, 4, 8, 9);
        p.drawPoint(8, 12);
    });
}

// Items refer to these pictures by key, through ImageKey, so a key used by an item below must be
// spelled as it is here. Each bar gets its own set, as the pictures are added per CommandBar.
void AddImages(CommandBar& bar) {
    bar.AddImage("IMG_EXCLAMATION", Exclamation());
    bar.AddImage("IMG_EDIT", Pencil());
    bar.AddImage("IMG_DELETE", Cross());
    bar.AddImage("IMG_UNLOCKED", Padlock(false));
    bar.AddImage("IMG_LOCKED", Padlock(true));
    bar.AddImage("KEY_GOOD", Tick());
    bar.AddImage("KEY_ACTIVE", Triangle());
}

CommandBar* MenuBar(QWidget* parent) {
    auto* bar = new CommandBar(CommandBar::Face::MenuBar, parent);
    AddImages(*bar);
    // AddItem returns the new item by reference, and calling AddItem on that item nests an entry
    // under it. Each top-level reference is used up before the next item is added to the bar. File
    // must stay the first one: the menu scene opens the first action.
    CommandBarItem& file = bar->AddItem(Kind::Button, "KEY_FILE", "&File");
    file.AddItem(Kind::Button, "KEY_FRONTEND_DEPLOY", "&Publish Frontend...").ImageKey("IMG_EXCLAMATION");
    file.AddItem(Kind::Separator, "KEY_FRONTEND_SEP1");
    file.AddItem(Kind::Button, "KEY_FRONTEND_OPEN_ACCESS", "&Open In Access...");
    file.AddItem(Kind::Separator);
    file.AddItem(Kind::Button, "KEY_FRONTEND_NEW", "&New Frontend...\tCtrl+N");
    file.AddItem(Kind::Button, "KEY_FRONTEND_EDIT", "&Edit Frontend...\tReturn").ImageKey("IMG_EDIT");
    file.AddItem(Kind::Button, "KEY_FRONTEND_DELETE", "&Delete Frontend...\tDel").ImageKey("IMG_DELETE");
    // Set invisible, so the open File menu also covers a hidden entry between Delete and the
    // separator before Exit.
    file.AddItem(Kind::Button, "KEY_GROUP_NEW", "&New Group...").Visible(false);
    file.AddItem(Kind::Separator);
    file.AddItem(Kind::Button, "KEY_FILE_EXIT", "E&xit\tAlt+F4");
    CommandBarItem& view = bar->AddItem(Kind::Button, "KEY_VIEW", "&View");
    // A toggle's value is text, here "1", as for Revoke Release in the task pane. The Lock Out
    // toggle there is given no value, so the two cases can be compared.
    view.AddItem(Kind::Toggle, "KEY_VIEW_LIMIT", "&Limit Log Entries").Value("1");
    CommandBarItem& service = bar->AddItem(Kind::Button, "KEY_SERVICE", "&Service");
    service.AddItem(Kind::Button, "KEY_SERVICE_START", "&Start Service").Enabled(false);
    service.AddItem(Kind::Button, "KEY_SERVICE_STOP", "S&top Service");
    CommandBarItem& help = bar->AddItem(Kind::Button, "KEY_HELP", "&Help");
    help.AddItem(Kind::Button, "KEY_HELP_CONTENTS", "&Contents\tF1");
    return bar;
}

CommandBar* StatusBar(QWidget* parent) {
    auto* bar = new CommandBar(CommandBar::Face::StatusBar, parent);
    AddImages(*bar);
    bar->BackColor(Qt::white);
    CommandBarItem& message = bar->AddItem(Kind::Label, "KEY_MESSAGE");
    message.Caption("Connected to the Access Tessaly service");
    message.ImageKey("KEY_GOOD");
    // The message gets a width of its own and the status item after it gets none.
    message.Width(4200);
    CommandBarItem& status = bar->AddItem(Kind::Label, "KEY_STATUS");
    status.Caption("12 workstations, 31 users, 7 frontends open");
    status.ImageKey("KEY_ACTIVE");
    status.ForeColor(QColor(128, 128, 128));
    return bar;
}

// A frontends list, filled by the owner's callbacks.
GridControl* FrontendsList(QWidget* parent) {
    auto* grid = new GridControl(parent);
    // Widths are written as a number times 15: 1800, 2880, 1650 and 1380, together 7710. Keep the
    // factor when changing one, or the column falls out of proportion with its neighbours.
    grid->AddColumn("Name", "Name").Width(120 * 15);
    grid->AddColumn("Description", "Description").Width(192 * 15);
    grid->AddColumn("ReleaseDate", "Release Date").Width(110 * 15);
    grid->AddColumn("CurrentUserCount", "Current Users").Width(92 * 15);
    // Columns are numbered from 1 in the order they were added, so 4 is Current Users, 1 is Name
    // and 3 is Release Date. Inserting a column shifts these numbers and the one passed to Sort in
    // the sorted grid scene.
    grid->Column(4).FixedWidth(true);
    grid->Column(1).ColumnType(GridColumn::TextWithIcon);
    grid->Images(ListImages::All());
    // Static, because the ReadRow callback reads the rows after this function has returned. The
    // values of a row stand in the order of the columns.
    static const std::vector<std::vector<Variant>> rows = {
        {Variant("Orders"), Variant("Orders and deliveries of the sales office in Leeds"), Variant("2026-02-10 09:12:00"), Variant(4)},
        {Variant("Accounts"), Variant("Ledgers"), Variant("2026-01-31 17:40:00"), Variant(2)},
        {Variant("stock"), Variant("Stock levels of every warehouse and their suppliers"), Variant("2025-11-03 08:00:00"), Variant(0)},
        {Variant("Payroll"), Variant("Salaries"), Variant("2026-02-01 12:00:00"), Variant(1)},
    };
    // Items count from 1 and the vector from 0: item 1 is Orders at rows[0], item 3 is stock at
    // rows[2]. The callback does no range check, so the item must lie between 1 and the ItemCount
    // set below.
    grid->On().ReadRow = [](int32_t item, std::vector<Variant>& values) { values = rows[item - 1]; };
    grid->On().RowIcon = [](int32_t) { return ListImages::DatabaseFile; };
    // The release dates are held as text; this tells the grid to order the column as dates.
    grid->Column(3).SortAs(GridColumn::SortType::Date);
    grid->HeaderHeight(285);
    grid->HeaderClickSorts(true);
    grid->FillColumns(true);
    grid->CutOffToolTips(true);
    // Set after the callbacks are in place and taken from the table, so a new row needs no change
    // here.
    grid->ItemCount(static_cast<int32_t>(rows.size()));
    return grid;
}

QWidget* Window(const char* title, QSize size) {
    auto* window = new QWidget();
    window->setWindowTitle(title);
    window->resize(size);
    return window;
}

}  // namespace

TESSALY_GALLERY_SCENE("CommandBarMenu", [] {
    QWidget* window = Window("Menu bar", QSize(420, 300));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    CommandBar* menu = MenuBar(window);
    layout->addWidget(menu);
    layout->addWidget(StatusBar(window));
    layout->addStretch(1);
    window->show();
    // Dropped down once the window is framed and active.
    QTimer::singleShot(300, menu, [menu] {
        // The timer has the menu as its context object, so it does not fire if the menu is
        // destroyed within the 300 ms, and the captured pointer stays good. The first action is
        // File.
        auto* bar = menu->findChild<QMenuBar*>();
        bar->setActiveAction(bar->actions().first());
    });
    return window;
});

TESSALY_GALLERY_SCENE("CommandBarTaskPane", [] {
    QWidget* window = Window("Task pane", QSize(640, 200));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(3);
    auto* pane = new CommandBar(CommandBar::Face::TaskPane, window);
    AddImages(*pane);
    pane->AddItem(Kind::Label, "", "Releases:");
    pane->AddItem(Kind::Button, "KEY_FRONTEND_VERSION_EDIT", "Modify Release").ImageKey("IMG_EDIT");
    pane->AddItem(Kind::Spacer).Width(90);
    CommandBarItem& revoke = pane->AddItem(Kind::Toggle, "KEY_FRONTEND_VERSION_REVOKE", "Revoke Release");
    revoke.ImageKey("IMG_DELETE");
    revoke.Value("1");
    revoke.ToolTip("Prevent release from being used");
    pane->AddItem(Kind::FlexibleGap, "KEY_SEPARATOR").Width(1200);
    pane->AddItem(Kind::Spacer).Width(90);
    pane->AddItem(Kind::Gap).Width(30);
    pane->AddItem(Kind::Label, "", "Current Users:");
    pane->AddItem(Kind::Toggle, "KEY_FRONTEND_LOCK", " Lock Out ").ImageKey("IMG_UNLOCKED");
    // The button's caption says what to look for: if it can be read in the pane, the popup holder
    // is being drawn in place.
    pane->AddItem(Kind::PopupHolder, "KEY_CONTEXT_MENU1").AddItem(Kind::Button, "KEY_X", "never shown");
    layout->addWidget(pane);
    // The stretch of 1 gives the list the spare height, so the pane keeps its own.
    layout->addWidget(FrontendsList(window), 1);
    window->show();
    return window;
});

TESSALY_GALLERY_SCENE("CommandBarStatus", [] {
    QWidget* window = Window("Status bar", QSize(560, 60));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(StatusBar(window));
    layout->addStretch(1);
    window->show();
    return window;
});

TESSALY_GALLERY_SCENE("GridSortedCutOffTip", [] {
    QWidget* window = Window("Sorted grid", QSize(640, 200));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(8, 8, 8, 8);
    GridControl* grid = FrontendsList(window);
    layout->addWidget(grid);
    // By date the rows become Orders, Payroll, Accounts, stock, while their item numbers stay 1,
    // 4, 2, 3.
    grid->Sort(3, GridControl::SortOrder::Descending);  // newest release first
    window->show();
    // The tip of the cut-off description of "stock", as hovering shows it.
    QTimer::singleShot(400, grid, [grid] {
        QTreeView* view = grid->View();
        // RowOfItem turns the item number into its row after sorting, counted from 1, while the Qt
        // model counts from 0. Stock, item 3, is the oldest release and stands in row 4, so the
        // index is 3. Column 1 is likewise Qt's count and means Description.
        const QModelIndex cell = view->model()->index(grid->RowOfItem(3) - 1, 1);
        // A third of the width left of the centre is a sixth of the way in: in a cell 180 wide, 90
        // - 60 = 30 from its left edge.
        const QPoint point = view->visualRect(cell).center() - QPoint(view->visualRect(cell).width() / 3, 0);
        // The event needs the same point twice, in viewport and in screen coordinates. visualRect
        // answers in viewport coordinates, so the viewport does the mapping. sendEvent delivers at
        // once, which is why the event can live on the stack.
        QHelpEvent help(QEvent::ToolTip, point, view->viewport()->mapToGlobal(point));
        QApplication::sendEvent(view->viewport(), &help);
    });
    return window;
});

// The Frontends page's list: the computed version, date and lock-out
// columns, the icons and their cache, the state kept across a reload, the
// list's keys and double click, deleting a frontend (the question, a running
// frontend, what goes and what stays) and the notices to the service.
#include "NextModal.h"
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QFont>
#include <QHeaderView>
#include <QImage>
#include <QTabWidget>
#include <QTreeView>

#include "FrontendsPageFixture.h"
#include "GlobalsServerRepository.h"
#include "RoadSetup.h"

namespace {
// Grid columns count from 1. Column 1 holds the FrontendID, by which the fixture finds a
// frontend's row.
constexpr int32_t NameColumn = 2, VersionColumn = 5, DateColumn = 6, LockOutColumn = 7;

class FrontendsPageTest : public FrontendsPageFixture {
protected:
    GridControl* List() const { return m_window->grdFrontends; }
    // Asks the Qt model behind the grid, which gives colours, fonts and icons that the grid's cell
    // values do not. The grid counts from 1 and the model from 0, so row 1, column 2 becomes index
    // (0, 1).
    QVariant ModelData(int32_t row, int32_t column, int role) const {
        QAbstractItemModel* model = List()->View()->model();
        return model->data(model->index(row - 1, column - 1), role);
    }
    // The list's image of a row's icon, as the grid draws it.
    qint64 IconKey(int32_t row) const { return ModelData(row, NameColumn, Qt::DecorationRole).value<QIcon>().cacheKey(); }
    // The format is named outright, so the file is a PNG whatever its extension. A failed
    // assertion here ends only this helper, not the test that called it, though the test still
    // counts as failed.
    static void WriteIcon(const std::string& path, Qt::GlobalColor color) {
        QImage image(32, 32, QImage::Format_ARGB32);
        image.fill(color);
        ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG"));
    }
    // Gives the names in the order of the rows, so a comparison with it checks the order as well
    // as the content.
    std::vector<std::string> ListedNames() const {
        std::vector<std::string> names;
        for (int32_t row = 1; row <= List()->RowCount(); ++row) names.push_back(Cell(List(), row, NameColumn));
        return names;
    }
    void PressDelete() { QTest::keyClick(List()->View(), Qt::Key_Delete); }
    // Compared as a whole with the recorded prompt, so wording, line breaks and quotes have to
    // change here together with the window's text.
    static std::string Question(const std::string& name) {
        return "Deleting the frontend will remove all copies of the frontend from workstations\n"
               "and all frontend releases from the repository. This operation is not reversable.\n\n"
               "Are you sure you want to delete \"" +
               name + "\"?";
    }
};

TEST_F(FrontendsPageTest, VersionAndReleaseDateFollowTheLatestReleasedUnrevokedVersion) {
    struct Case {
        const char* name;
        std::vector<VersionSpec> versions;
        const char* version;
        const char* date;
    };
    // In NewestRevoked the later 1.0.1 is revoked, so the row falls back to 1.0.0 and its January
    // date. In NewestReleased the unreleased 2.1 is passed over for 2.0. With no version left to
    // show, the columns read "None" and "N/A".
    const std::vector<Case> cases = {
        {"NoVersion", {}, "None", "N/A"},
        {"Unreleased", {{"1.0.0", false, false, "2026-01-01 00:00:00"}}, "None", "N/A"},
        {"OnlyRevoked", {{"1.0.0", true, true, "2026-01-01 00:00:00"}}, "None", "N/A"},
        {"NewestRevoked",
         {{"1.0.0", true, false, "2026-01-01 10:00:00"}, {"1.0.1", true, true, "2026-02-01 10:00:00"}},
         "1.0.0", "2026-01-01 10:00:00"},
        {"NewestReleased",
         {{"1.0.0", true, false, "2026-01-01 10:00:00"}, {"2.0", true, false, "2026-02-02 11:12:13"},
          {"2.1", false, false, ""}},
         "2.0", "2026-02-02 11:12:13"},
    };
    // Everything is stored before the window opens, so its first load has to work out the columns
    // without a later refresh.
    for (const Case& c : cases) {
        const int32_t id = AddFrontend(c.name);
        for (const VersionSpec& v : c.versions) AddVersion(id, v);
    }
    OpenLoggedIn();
    for (const Case& c : cases) {
        // The rows are found by id and not by position, so the test does not depend on how the
        // list sorts these names.
        const int32_t row = RowOf(static_cast<int32_t>(
            Jet::ToLong(Globals::GetSingleValueFromQuery("SELECT FrontendID FROM Frontends WHERE FrontendName = ?", 0,
                                                         {std::string(c.name)}))));
        ASSERT_GT(row, 0) << c.name;
        EXPECT_EQ(Cell(List(), row, VersionColumn), c.version) << c.name;
        EXPECT_EQ(Cell(List(), row, DateColumn), c.date) << c.name;
    }
}

TEST_F(FrontendsPageTest, LockedOutRowsAreRedAndBold) {
    const int32_t open = AddFrontend("Open");
    const int32_t locked = AddFrontend("Locked");
    // The column shows the opposite of the stored flag: IsAvailable false makes the lock-out cell
    // true.
    Globals::ExecuteSQL("UPDATE Frontends SET IsAvailable = ? WHERE FrontendID = ?", {false, int64_t{locked}});
    OpenLoggedIn();
    const int32_t lockedRow = RowOf(locked), openRow = RowOf(open);
    EXPECT_TRUE(List()->Value(lockedRow, LockOutColumn).ToBool());
    EXPECT_FALSE(List()->Value(openRow, LockOutColumn).ToBool());
    // Two columns away from the lock-out cell are checked, as the colour and bold type belong to
    // the row and not just to that cell.
    for (int32_t column : {NameColumn, VersionColumn}) {
        EXPECT_EQ(ModelData(lockedRow, column, Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
        EXPECT_TRUE(ModelData(lockedRow, column, Qt::FontRole).value<QFont>().bold());
        // An ordinary row gives no colour at all, which leaves the choice to the view's own
        // palette.
        EXPECT_FALSE(ModelData(openRow, column, Qt::ForegroundRole).isValid());
    }
}

TEST_F(FrontendsPageTest, IconFilesAreReadOnceAndMissingOnesTriedAgain) {
    const std::string icons = devFolder + "Icons/";
    std::filesystem::create_directories(icons);
    WriteIcon(icons + "Sales.png", Qt::green);
    const int32_t upper = AddFrontend("A-Upper", icons + "Sales.png");
    const int32_t lower = AddFrontend("B-Lower", icons + "sales.PNG");
    const int32_t missing = AddFrontend("C-Missing", icons + "Later.png");
    const int32_t plain = AddFrontend("D-Plain");
    OpenLoggedIn();
    // Image 1 is the default icon; rows without a readable icon file must show this very image,
    // which the equal cache keys prove.
    const qint64 defaultKey = List()->Image(1)->cacheKey();
    const qint64 salesKey = IconKey(RowOf(upper));
    EXPECT_NE(salesKey, defaultKey);
    // One file named in two letter cases: one image.
    EXPECT_EQ(IconKey(RowOf(lower)), salesKey);
    EXPECT_EQ(IconKey(RowOf(missing)), defaultKey);
    EXPECT_EQ(IconKey(RowOf(plain)), defaultKey);
    // The two images are the default one and Sales.png. The missing file adds none, or its row
    // would hold on to a failed read and the retry below could not succeed.
    EXPECT_EQ(List()->ImageCount(), 2);

    // The missing file appears: the row's next drawing reads it.
    WriteIcon(icons + "Later.png", Qt::blue);
    // The file's appearance alone changes nothing in the grid; the row has to be fetched again
    // before its icon is looked up anew.
    List()->RefetchRow(RowOf(missing));
    const qint64 laterKey = IconKey(RowOf(missing));
    EXPECT_NE(laterKey, defaultKey);
    EXPECT_NE(laterKey, salesKey);
    EXPECT_EQ(List()->ImageCount(), 3);

    // A reload starts the cache afresh, keeping the default image.
    m_window->UpdateFrontends(0);
    EXPECT_EQ(List()->Image(1)->cacheKey(), defaultKey);
    // Called for its effect, not its answer: asking for the icon makes the fresh cache read
    // Sales.png. The count is then 2 and no longer 3, because the image of Later.png went with the
    // old cache.
    IconKey(RowOf(upper));
    EXPECT_EQ(List()->ImageCount(), 2);
}

TEST_F(FrontendsPageTest, AReloadKeepsFrontendAndVersionAndCanSelectAnother) {
    const int32_t first = AddFrontend("First");
    const int32_t second = AddFrontend("Second");
    const int32_t third = AddFrontend("Third");
    AddVersion(second, {"1.0"});
    // The wanted version is the middle one of three, so a reload that fell back to the first or
    // the last version would be noticed.
    const int32_t wanted = AddVersion(second, {"1.1"});
    AddVersion(second, {"1.2"});
    OpenLoggedIn();
    Select(second);
    m_window->SelectedFrontendVersionID(wanted);
    ASSERT_EQ(m_window->SelectedFrontendVersionID(), wanted);

    // Another panel adds a frontend that sorts before it.
    AddFrontend("Another");
    // Zero asks for the current selection to be kept. "Another" sorts first and moves "Second"
    // from row 2 to row 3, so a reload that kept the row number instead of the id would end on
    // "First".
    m_window->UpdateFrontends(0);
    EXPECT_EQ(m_window->grdFrontends->Value(CurrentRow::Of(*List()), 1).ToLong(), second);
    EXPECT_EQ(m_window->SelectedFrontendVersionID(), wanted);
    EXPECT_EQ(m_window->m_UsersFrontendID, second);

    // An id other than zero moves the selection to that frontend, and whatever depends on the
    // selection has to follow: the users' frontend, the name and the versions.
    m_window->UpdateFrontends(third);
    EXPECT_EQ(m_window->grdFrontends->Value(CurrentRow::Of(*List()), 1).ToLong(), third);
    // The row shown selected is the current one.
    EXPECT_EQ(List()->SelectedRows(), std::vector<int32_t>{RowOf(third)});
    EXPECT_EQ(m_window->m_UsersFrontendID, third);
    EXPECT_EQ(m_window->SelectedFrontendName(), "Third");
    // "Third" has no versions, so the pane must have been emptied and not left with those of
    // "Second".
    EXPECT_EQ(m_window->grdFrontendVersions->ItemCount(), 0);
    (void)first;
}

TEST_F(FrontendsPageTest, DoubleClickOnACellEditsAndOnTheHeaderNothing) {
    const int32_t id = AddFrontend("Orders");
    OpenLoggedIn();
    Select(id);
    QTreeView* view = List()->View();
    const QRect cell = view->visualRect(view->model()->index(RowOf(id) - 1, NameColumn - 1));
    QHeaderView* header = view->header();
    // A point 5 pixels inside the name column's heading and halfway down, well within the header.
    const QPoint onHeader(header->sectionViewportPosition(NameColumn - 1) + 5, header->height() / 2);
    // Has to exist before the clicks, since it notes the dialogs they open. Its list runs on
    // through both halves: empty after the header, and exactly one name after the cell.
    NextModal dialogs;
    QCursor::setPos(header->mapToGlobal(onHeader));
    QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, onHeader);
    // The signal carries no position. It is raised by hand while the cursor rests on the header,
    // so the handler is tried there even if the grid raises no double click of its own for a
    // heading.
    emit List()->DblClick();
    EXPECT_TRUE(dialogs.Opened().empty());

    // The real cursor is moved as well as the event's position, so that a handler asking where the
    // cursor is finds it over the cell.
    QCursor::setPos(view->viewport()->mapToGlobal(cell.center()));
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(dialogs.Opened(), (std::vector<std::string>{"frmServerMainFrontend"}));
}

TEST_F(FrontendsPageTest, TabMovesToTheVersionsAndShiftTabToTheTabStrip) {
    AddFrontend("Orders");
    OpenLoggedIn();
    List()->View()->setFocus();
    QTest::keyClick(List()->View(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), m_window->grdFrontendVersions->View());
    // The first key has moved the focus away, so it is put back before the other direction is
    // tried.
    List()->View()->setFocus();
    // Qt delivers Shift+Tab as a key of its own, Key_Backtab, and not as Key_Tab with a modifier.
    QTest::keyClick(List()->View(), Qt::Key_Backtab, Qt::ShiftModifier);
    // The tab strip passes its focus on to its bar of tabs.
    QWidget* strip = m_window->tabMain->focusProxy() ? m_window->tabMain->focusProxy() : m_window->tabMain;
    EXPECT_EQ(QApplication::focusWidget(), strip);
}

TEST_F(FrontendsPageTest, EscapeInTheListClosesTheWindow) {
    AddFrontend("Orders");
    OpenLoggedIn();
    QTest::keyClick(List()->View(), Qt::Key_Escape);
    // An object given to deleteLater goes only when its deferred delete event is handled. Sending
    // these events now lets a window that closes that way disappear before the check, which
    // accepts a deleted window as well as a hidden one.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(m_window.isNull() || !m_window->isVisible());
}

TEST_F(FrontendsPageTest, NoKeepsTheFrontend) {
    const int32_t id = AddFrontend("Orders");
    OpenLoggedIn();
    Select(id);
    // Answers are used up in order, one for each box; once none is left, a box gets its default
    // answer.
    answers = {Globals::MsgBoxAnswer::No};
    PressDelete();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].prompt, Question("Orders"));
    EXPECT_EQ(boxes[0].buttons, Globals::MsgBoxStyle::YesNo | Globals::MsgBoxStyle::Exclamation);
    EXPECT_EQ(ListedNames(), std::vector<std::string>{"Orders"});
    EXPECT_EQ(Jet::ToLong(Globals::GetSingleValueFromQuery("SELECT count(*) FROM Frontends", 0)), 1);
    // Nothing was changed, so the service must not be told of an update.
    EXPECT_EQ(Sent("FRONTEND_UPDATED"), 0u);
}

TEST_F(FrontendsPageTest, ARunningFrontendIsAskedAboutThenRefusedWhateverTheAnswer) {
    const int32_t id = AddFrontend("Orders");
    const int32_t version = AddVersion(id, {"1.0"});
    OpenLoggedIn();
    ConnectWorkstation();
    // Returns once the window's live model counts the instance. Pressing Delete before that could
    // find the frontend not running.
    StartInstance(id, version, 300);
    // Each round queues a single answer, for the question; the refusal that follows takes its
    // default. Both answers lead to the same two boxes, so No does not end the matter early here.
    for (int32_t answer : {Globals::MsgBoxAnswer::Yes, Globals::MsgBoxAnswer::No}) {
        // The boxes of the round before are dropped, so that the count of 2 is for this round
        // alone.
        boxes.clear();
        Select(id);
        answers = {answer};
        PressDelete();
        ASSERT_EQ(boxes.size(), 2u) << answer;
        EXPECT_EQ(boxes[0].prompt, Question("Orders"));
        EXPECT_EQ(boxes[1].prompt, "Cannot delete frontend while users are connected.");
        EXPECT_EQ(boxes[1].buttons, Globals::MsgBoxStyle::Critical);
        EXPECT_EQ(RowOf(id), 1);
        EXPECT_EQ(Jet::ToLong(Globals::GetSingleValueFromQuery("SELECT count(*) FROM FrontendVersions", 0)), 1);
    }
    EXPECT_EQ(Sent("FRONTEND_UPDATED"), 0u);
}

TEST_F(FrontendsPageTest, YesDeletesLogsAndTellsTheService) {
    const int32_t keep = AddFrontend("Keep");
    // The icon lies in the repository's icons folder, outside the frontend's own folder, to show
    // that a delete leaves it alone.
    const std::string iconFile = GlobalsServer::RepositoryPath() + "icons/orders.png";
    std::filesystem::create_directories(GlobalsServer::RepositoryPath() + "icons");
    WriteIcon(iconFile, Qt::red);
    const int32_t id = AddFrontend("Orders", iconFile);
    const int32_t version = AddVersion(id, {"1.0"});
    // A frontend's releases lie under its id, with a folder for each version id. The file inside
    // makes sure the delete can remove a tree that is not empty.
    const std::string folder = GlobalsServer::RepositoryPath() + std::to_string(id) + "/";
    std::filesystem::create_directories(folder + std::to_string(version));
    std::ofstream(folder + std::to_string(version) + "/Orders.mdb") << "copy";
    OpenLoggedIn();
    Select(id);
    answers = {Globals::MsgBoxAnswer::Yes};
    PressDelete();

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(ListedNames(), std::vector<std::string>{"Keep"});
    EXPECT_EQ(RowOf(keep), 1);
    EXPECT_EQ(Jet::ToLong(Globals::GetSingleValueFromQuery("SELECT count(*) FROM FrontendVersions", 0)), 0);
    auto entry = Globals::OpenRecordset(
        "SELECT LogText, LogEntryTypeID, FrontendID FROM ActivityLog WHERE LogText LIKE 'Deleted frontend%'");
    ASSERT_FALSE(entry->IsEOF());
    EXPECT_EQ(Jet::ToText(entry->Field("LogText")), "Deleted frontend: Orders");
    EXPECT_EQ(Jet::ToLong(entry->Field("LogEntryTypeID")), 6);
    EXPECT_EQ(Jet::ToLong(entry->Field("FrontendID")), id);
    entry->Close();
    // The notice travels over the link and arrives some time after the delete has returned, so it
    // is waited for, unlike the database checks above.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Sent("FRONTEND_UPDATED") == 1; }, 10000));
    EXPECT_EQ(m_service->received.back().params, std::vector<std::string>{std::to_string(id)});
    // Only the published copies go: the folder named by the id is removed, while the icon and the
    // developer's source database stay.
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(std::filesystem::exists(iconFile));
    EXPECT_TRUE(std::filesystem::exists(devFolder + "Orders/Orders.mdb"));
}

TEST_F(FrontendsPageTest, AFrontendDeletedMeanwhileIsNeitherLoggedNorAnnounced) {
    const int32_t id = AddFrontend("Orders");
    OpenLoggedIn();
    // Selected while the row still exists, so the window goes on holding an id that the database
    // is about to lose.
    Select(id);
    // Another panel deletes it while this list still shows it.
    Globals::ExecuteSQL("DELETE FROM Frontends WHERE FrontendID = ?", {int64_t{id}});
    answers = {Globals::MsgBoxAnswer::Yes};
    PressDelete();
    // The question still appears, because the list has not heard of the other delete. Afterwards
    // the list is empty, as it has been read again.
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(List()->RowCount(), 0);
    EXPECT_EQ(Jet::ToLong(Globals::GetSingleValueFromQuery(
                  "SELECT count(*) FROM ActivityLog WHERE LogText LIKE 'Deleted frontend%'", 0)),
              0);
    // A notice sent now arrives first: the delete sent none.
    LongVector marker;
    marker.Add(77);
    m_window->FrontendsUpdated(marker);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Sent("FRONTEND_UPDATED") >= 1; }, 10000));
    EXPECT_EQ(m_service->received.back().params, std::vector<std::string>{"77"});
    // The marker is the only notice: one from the delete would have made the count 2.
    EXPECT_EQ(Sent("FRONTEND_UPDATED"), 1u);
}

TEST_F(FrontendsPageTest, DeleteOutsideTheFrontendsPageAsksNothing) {
    const int32_t id = AddFrontend("Orders");
    OpenLoggedIn();
    Select(id);
    // Another page is current: the menu's delete command is disabled.
    m_window->tabMain->setCurrentIndex(frmServerMain::TabGroups);
    m_window->UpdateEnabled();
    // Raised on the list directly and not by a key press, since its page is no longer in front.
    // The selection is still there, so only the disabled command holds the question back.
    List()->Delete();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(RowOf(id), 1);
}

TEST_F(FrontendsPageTest, FrontendsUpdatedSendsOneIdOrZeroForSeveral) {
    OpenLoggedIn();
    const auto idsOf = [](const std::string& text) {
        LongVector ids;
        ids.FromString(text, ",");
        return ids;
    };
    struct Case {
        const char* ids;
        const char* sent;  // nullptr: nothing
    };
    // One id goes out as it is, while two or three are sent as a single "0". An empty list sends
    // nothing, so there only the marker 77 is expected.
    for (const Case& c : {Case{"", nullptr}, Case{"5", "5"}, Case{"5,6", "0"}, Case{"5,6,9", "0"}}) {
        const size_t before = Sent("FRONTEND_UPDATED");
        m_window->FrontendsUpdated(idsOf(c.ids));
        // A notice sent after it shows that nothing came before.
        m_window->FrontendsUpdated(idsOf("77"));
        // For "5" the count has to rise by 2, the notice and the marker; for the empty list by 1,
        // the marker alone.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Sent("FRONTEND_UPDATED") == before + (c.sent ? 2 : 1); }, 10000))
            << c.ids;
        const auto& received = m_service->received;
        if (c.sent) {
            // The marker comes last, so the notice under test is the one before it.
            EXPECT_EQ(received[received.size() - 2].params, std::vector<std::string>{c.sent}) << c.ids;
        }
        EXPECT_EQ(received.back().params, std::vector<std::string>{"77"});
    }

    // The link down: nothing is sent.
    m_service->Drop();
    // The window learns of the drop through its event loop. Sending before it has noticed would
    // test a link it still takes to be up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_window->ServerConnected(); }, 10000));
    const size_t before = Sent("FRONTEND_UPDATED");
    m_window->FrontendsUpdated(idsOf("5"));
    // No marker can follow over a dead link, so the pending events are run instead, giving a
    // notice sent by mistake the chance to show.
    QApplication::processEvents();
    EXPECT_EQ(Sent("FRONTEND_UPDATED"), before);
}
}  // namespace

// A repository that the demo's road published into reads as one the panel
// wrote: the frontend loads without an error, is valid as it stands, and its
// released version shows in the versions pane.
TEST_F(FrontendsPageTest, AFrontendPublishedByTheRoadLoadsAsThePanelsOwn) {
    const std::string source = devFolder + "Orders/orders.mdb";
    RoadSetup::MakeSourceDatabase(source);
    // Published before the window opens, so the frontend reaches the list by the ordinary first
    // load.
    const auto published = RoadSetup::PublishFrontend(GlobalsServer::DatabasePath(), "Orders", source,
                                                      std::string(TESSALY_BUILD_SOURCE_DIR) + "/data/icons/ACCESS.png");
    OpenLoggedIn();
    Select(published.FrontendID);
    QApplication::processEvents();
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();

    // The row is also loaded straight into a record, since the list does not show the source paths
    // and icon settings compared below.
    auto rs = Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = ?",
                                     {int64_t{published.FrontendID}});
    clsServerMainFrontend record;
    record.LoadFromRecordset(*rs);
    rs->Close();
    EXPECT_TRUE(errors.empty()) << errors.front();
    // SourcePath is the folder with its closing slash, whereas SourceFilename is the full path and
    // not just the file's name.
    EXPECT_EQ(record.SourcePath, devFolder + "Orders/");
    EXPECT_EQ(record.SourceFilename, source);
    EXPECT_TRUE(record.DesktopIconEnabled);
    EXPECT_TRUE(record.MenuIconEnabled);
    // No message means that the panel could save the record as it stands, without anything being
    // filled in first.
    EXPECT_EQ(record.ErrorMessage(false), "");

    GridControl* versions = m_window->grdFrontendVersions;
    EXPECT_TRUE(versions->isEnabled());
    // Stops the test here if the row is missing, as the next line reads row 1.
    ASSERT_EQ(versions->RowCount(), 1);
    EXPECT_EQ(versions->Value(1, 1).ToString(), "1.0.0");
}

// The control panel's frontend and group editors and its Groups page over the
// panel repository (20,000 users, 10,000 workstations), in process and
// offscreen, the window at its start size with no service (the editors and
// the page work on the database alone):
//  - the frontend editor of a frontend granted 50 users, from the window's
//    call that opens it to the end of the dialog's first paint (limit 0.5 s);
//  - in it, the users' add picker listing 20,000 names, from the click on
//    "Add" to the end of the picker's first paint (limit 0.5 s);
//  - the group editor of a group of 50 users the same (limits 0.5 s each);
//  - UpdateGroups to the end of the grid's next paint, the "Details" of the
//    visible rows included (limit 50 ms).
// One untimed run first (warm cache), then the median of five. Prints the
// figures and the machine's load.
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "AddRemoveList.h"
#include "CurrentRow.h"
#include "GlobalsDatabase.h"
#include "GridControl.h"
#include "LongVectorList.h"
#include "PanelBench.h"
#include "PanelBenchWindow.h"
#include "support/LoadableFrontend.h"
#include "clsServerMainFrontend.h"
#include "frmAddRemoveList_Add.h"
#include "frmServerMain.h"
#include "frmServerMainFrontend.h"
#include "frmServerMainGroup.h"
#include "platform/jet/Database.h"

namespace {
using Bench::Clock;
using Bench::LoadAverage;
using Bench::Median;
using Bench::MillisecondsSince;
using Bench::Spin;
using Bench::NextPaint;
constexpr int Runs = 5;
constexpr int GrantedUsers = 50;

// Notes the first paint of the next shown dialog of class Dialog: once the
// loop is back from that paint (the dialog's children are painted in the
// same pass), it notes the time since Arm and runs the action on the dialog.
template <class Dialog>
class FirstPaintOf : public QObject {
public:
    explicit FirstPaintOf(std::function<void(Dialog&)> then) : m_then(std::move(then)) {
        qApp->installEventFilter(this);
    }
    ~FirstPaintOf() override { qApp->removeEventFilter(this); }
    void Arm() { m_armed = true, m_start = Clock::now(), m_ms = -1; }
    double Milliseconds() const { return m_ms; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_armed || event->type() != QEvent::Paint) return false;
        auto* dialog = qobject_cast<Dialog*>(watched);
        if (dialog == nullptr) return false;
        m_armed = false;
        QPointer<Dialog> shown(dialog);
        QTimer::singleShot(0, this, [this, shown] {
            m_ms = MillisecondsSince(m_start);
            if (shown) m_then(*shown);
        });
        return false;
    }

private:
    std::function<void(Dialog&)> m_then;
    bool m_armed = false;
    Clock::time_point m_start;
    double m_ms = -1;
};

// A frontend whose row loads in the editor (a readable source of its own),
// granted the first users.
int32_t AddGrantedFrontend(const std::string& root) {
    clsServerMainFrontend record = LoadableFrontend(root + "/dev/", "Granted");
    for (int32_t user = 1; user <= GrantedUsers; ++user) record.SelectedUsers.Add(user);
    auto rs = Globals::OpenRecordset("SELECT * FROM Frontends WHERE FrontendID = 0");
    return record.SaveToRecordset(*rs, true);
}

// Members for every group of the repository: 50 users and 20 workstations
// each, so that the page's details and the editor's lists have rows to show.
int32_t AddGroupMembers() {
    Jet::Database& db = *Globals::Database();
    const auto groups = Globals::OpenRecordset("SELECT GroupID FROM Groups WHERE GroupName <> 'Everyone' ORDER BY GroupID");
    std::vector<int64_t> ids;
    for (; !groups->IsEOF(); groups->MoveNext()) ids.push_back(Jet::ToLong(groups->Field(0)));
    groups->Close();
    db.BeginTrans();
    for (size_t g = 0; g < ids.size(); ++g) {
        for (int64_t u = 1; u <= GrantedUsers; ++u)
            db.Execute("INSERT INTO GroupUsers (GroupID, UserID) VALUES (?, ?)",
                       {ids[g], int64_t{static_cast<int64_t>(g) * GrantedUsers + u}});
        for (int64_t w = 1; w <= 20; ++w)
            db.Execute("INSERT INTO GroupWorkstations (GroupID, WorkstationID) VALUES (?, ?)",
                       {ids[g], int64_t{static_cast<int64_t>(g) * 20 + w}});
    }
    db.CommitTrans();
    return static_cast<int32_t>(ids.back());
}

struct EditorFigures {
    std::vector<double> shown, picker;
    int32_t pickerRows = 0;
};

// Opens an editor through open() Runs + 1 times; in each, clicks "Add" under
// the users' list of the shown editor and closes the picker, then the editor.
template <class Editor>
EditorFigures TimeEditor(const std::function<void()>& open) {
    EditorFigures figures;
    FirstPaintOf<frmAddRemoveList_Add> picker([&](frmAddRemoveList_Add& shown) {
        figures.pickerRows = shown.List().ItemCount();
        shown.reject();
    });
    FirstPaintOf<Editor> editor([&](Editor& shown) {
        picker.Arm();
        shown.arlUsers->AddButton().click();
        shown.reject();
    });
    for (int run = 0; run <= Runs; ++run) {
        editor.Arm();
        open();
        if (run == 0 || editor.Milliseconds() < 0 || picker.Milliseconds() < 0) continue;
        figures.shown.push_back(editor.Milliseconds());
        figures.picker.push_back(picker.Milliseconds());
    }
    return figures;
}

void PrintEditor(const char* name, const EditorFigures& figures) {
    if (figures.shown.empty()) {
        std::printf("%s: never shown\n", name);
        return;
    }
    std::printf("%s to its first paint: median %.1f ms of %zu (limit 500 ms)\n", name, Median(figures.shown),
                figures.shown.size());
    std::printf("  its users' add picker (%d names) from the click to its first paint: median %.1f ms (limit 500 ms)\n",
                figures.pickerRows, Median(figures.picker));
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure out at once, also into a pipe
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    QTemporaryDir folder;
    const std::string root = folder.path().toStdString();
    Bench::PreparePanelRepository(root, root + "/panel.log");
    ::setenv("TESSALY_SERVER_PORT", "1", 1);  // no service
    Globals::Hooks().NameProgram("Server");
    Globals::InitializeDatabase();
    const int32_t frontend = AddGrantedFrontend(root);
    const int32_t lastGroup = AddGroupMembers();

    auto* window = new frmServerMain;
    window->Load();
    window->resize(frmServerMain::StartWidth, frmServerMain::StartHeight);
    window->show();
    Spin([] { return false; }, 300);

    window->tabMain->setCurrentIndex(frmServerMain::TabFrontends);
    window->UpdateFrontends(frontend);
    PrintEditor("frontend editor (50 users granted)",
                TimeEditor<frmServerMainFrontend>([&] { window->OpenFrontendEditor(frontend); }));

    window->tabMain->setCurrentIndex(frmServerMain::TabGroups);
    window->UpdateGroups(lastGroup);
    Spin([] { return false; }, 100);
    PrintEditor("group editor (50 users, 20 workstations)",
                TimeEditor<frmServerMainGroup>([&] { window->EditGroup(); }));

    std::vector<double> reload;
    {
        // The watcher goes before the window it watches.
        QWidget* groupsArea = window->grdGroups->View()->viewport();
        NextPaint groupsPaint(*groupsArea);
        for (int run = 0; run <= Runs; ++run) {
            groupsPaint.Arm();
            const auto start = Clock::now();
            window->UpdateGroups(0);
            groupsArea->update();
            Spin([&] { return groupsPaint.Painted(); });
            if (run > 0) reload.push_back(MillisecondsSince(start));
        }
    }
    std::printf("UpdateGroups(0) to the grid's next paint (%d groups): median %.1f ms of %d (limit 50 ms)\n",
                window->grdGroups->RowCount(), Median(reload), Runs);
    std::printf("machine load (1, 5, 15 min): %s\n", LoadAverage().c_str());

    QPointer<frmServerMain> alive(window);
    window->close();
    while (alive) QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Globals::CloseDatabase();
    return 0;
}

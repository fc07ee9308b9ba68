// The identifier lists of the control library: the check list with ticked and
// disabled rows and every image, the add/remove list with a selection, and
// the picker of "Add".
#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include <map>
#include <string>

#include "AddRemoveList.h"
#include "GalleryScene.h"
#include "GridControl.h"
#include "tests/controls/IdLists.h"
#include "ListImages.h"
#include "LongVectorList.h"
#include "frmAddRemoveList_Add.h"

namespace {

const std::map<int32_t, std::string>& Names() {
    static const std::map<int32_t, std::string> names = {
        {1, "WORKGROUP\\anna"},   {2, "WORKGROUP\\bernd"}, {3, "Accounting"},         {4, "Data\\Lookup.mdb"},
        {5, "Sales.mdb"},         {6, "WORKGROUP\\clara"}, {7, "WORKGROUP\\dieter"}, {8, "PC-FRONTDESK"},
        {9, "WORKGROUP\\emil"},   {10, "WORKGROUP\\frida"}};
    return names;
}

std::string NameOf(int32_t id) {
    const auto found = Names().find(id);
    return found == Names().end() ? std::string() : found->second;
}

QWidget* Framed(const char* title, QWidget* content, QSize size) {
    auto* form = new QWidget();
    form->setWindowTitle(title);
    auto* layout = new QVBoxLayout(form);
    layout->addWidget(content);
    form->resize(size);
    form->show();
    return form;
}

}  // namespace

TESSALY_GALLERY_SCENE("LongVectorList", [] {
    auto* list = new LongVectorList();
    // One row per image (user, workstation, group, file, database file), then more users.
    list->LookupName = [](int32_t, int32_t id, std::string& name) { name = NameOf(id); };
    list->LookupIcon = [](int32_t index, int32_t, int32_t& icon) {
        if (index < ListImages::Count) icon = index + 1;
    };
    list->Load(Ids({1, 8, 3, 4, 5, 6, 7, 9}));
    list->SelectedItemValues(Ids({1, 3, 5, 7}));
    list->ItemEnabled(4, false);  // ticked and disabled
    list->ItemEnabled(5, false);  // unticked and disabled
    list->Row(1);
    return Framed("Identifier check list", list, QSize(300, 230));
});

TESSALY_GALLERY_SCENE("AddRemoveList", [] {
    auto* list = new AddRemoveList();
    list->LookupIDs = [](LongVector& chosen, LongVector& all) {
        chosen = Ids({1, 2, 6, 7, 9});
        all = Ids({1, 2, 6, 7, 9, 10});
    };
    list->LookupName = [](int32_t id, std::string& name) { name = NameOf(id); };
    QWidget* form = Framed("Add/remove list", list, QSize(300, 240));
    QApplication::processEvents();  // the list's first Refresh
    list->Grid().SelectRows({2, 4});
    list->Grid().Row(2);
    return form;
});

TESSALY_GALLERY_SCENE("frmAddRemoveList_Add", [] {
    auto* picker = new frmAddRemoveList_Add();
    picker->setWindowTitle("Add User(s)");
    picker->LookupName = [](int32_t id, std::string& name) { name = NameOf(id); };
    picker->List().IconType(ListImages::User);
    picker->List().Load(Ids({2, 6, 9, 10}));
    picker->show();
    picker->List().Grid().SetCheck(2, 2, true);
    picker->List().Row(1);
    return static_cast<QWidget*>(picker);
});

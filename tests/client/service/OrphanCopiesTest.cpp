// The sweep of copy folders that no row names, on a small tree.
#include "OrphanCopies.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "UtilPaths.h"
#include "WorkstationFixture.h"

namespace {

class OrphanCopiesTest : public WorkstationFixture {
protected:
    std::string MakeCopy(const std::string& folder) {
        EXPECT_TRUE(Util::CreateLongDirectory(folder + "sub"));
        WriteFileText(folder + "app.mdb", "copy");
        WriteFileText(folder + "sub/.big.mdb.qavpart", "half");
        return folder;
    }
};

TEST_F(OrphanCopiesTest, OnlyUnnamedCopyFoldersInsideTheRootsGo) {
    const std::string roots[] = {m_frontends, m_root / "custom/Frontends/"};
    const std::string named = MakeCopy(roots[0] + "12/3/_1/");
    const std::string orphan = MakeCopy(roots[0] + "12/3/_2/");
    const std::string lonely = MakeCopy(roots[1] + "7/9/_1/");           // its version folder goes too
    const std::string underNamedVersion = MakeCopy(roots[0] + "12/4/_1/");  // the row names 12/4/
    const std::string templateFile = m_template + "3/app.mdb";             // templates are not copies
    ASSERT_TRUE(Util::CreateLongDirectory(m_template + "3"));
    WriteFileText(templateFile, "template");
    const std::string otherName = MakeCopy(roots[0] + "12/3/notacopy/");
    // A link planted in an orphan leads outside: the link goes, its target stays.
    const std::string victim = m_root / "victim/";
    MakeCopy(victim);
    ASSERT_EQ(::symlink(victim.c_str(), (orphan + "escape").c_str()), 0);
    // A linked version folder is not walked.
    ASSERT_EQ(::symlink(victim.c_str(), (roots[0] + "12/5").c_str()), 0);
    // Outside the roots nothing is looked at.
    const std::string elsewhere = MakeCopy(m_root / "srv/12/3/_1/");

    const std::vector<std::string> removed =
        OrphanCopies::Sweep({roots[0], roots[1], m_root / "srv/missing/"},
                            {named, roots[0] + "12/4", m_template + "3/", "relative/x"});
    EXPECT_EQ(removed, (std::vector<std::string>{orphan, lonely}));
    EXPECT_FALSE(Exists(orphan));
    EXPECT_FALSE(Exists(roots[1] + "7/9"));
    EXPECT_TRUE(Exists(roots[1] + "7"));
    for (const std::string& kept : {named + "app.mdb", underNamedVersion + "app.mdb", templateFile,
                                    otherName + "app.mdb", victim + "app.mdb", victim + "sub/.big.mdb.qavpart",
                                    elsewhere + "app.mdb", roots[0] + "12/5"})
        EXPECT_TRUE(Exists(kept)) << kept;
    for (const std::string& folder : removed) {
        EXPECT_TRUE(Logged("Removing copy folder \"" + folder + "\": no deployed frontend names it")) << LogText();
    }
    // A second sweep finds nothing more.
    EXPECT_TRUE(OrphanCopies::Sweep({roots[0], roots[1]}, {named, roots[0] + "12/4", m_template}).empty());
}

}  // namespace

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CopyNameSet.h"

// Copies are told apart by version and name (the workstation's own by its
// empty name); a copy inserted twice is held once, and names of every
// length (short ones held inside a string, long ones not) compare whole.
TEST(CopyNameSet, HoldsEachCopyOnceByVersionAndName) {
    const std::string longName = "benchdom\\w12345u4-of-a-large-site";
    struct Step {
        int32_t version;
        std::string name;
        bool inserted;  // what Insert answers
    };
    const std::vector<Step> steps = {
        {7, "u", true},       {7, "u", false},       {7, "", true},          {8, "u", true},
        {7, "", false},       {3, longName, true},   {3, longName, false},   {3, longName + "x", true},
        {3, "u", true},       {-1, "u", true},       {7, "uu", true},        {7, "U", true},
    };
    CopyNameSet set;
    set.Reserve(4, 8);  // less than is added: the set grows past it
    for (const Step& step : steps)
        EXPECT_EQ(set.Insert(step.version, step.name), step.inserted) << step.version << " " << step.name;
    EXPECT_EQ(set.Size(), 9u);
    for (const Step& step : steps) EXPECT_TRUE(set.Contains(step.version, step.name)) << step.version << " " << step.name;
    struct Absent {
        int32_t version;
        std::string name;
    };
    for (const Absent& absent : std::vector<Absent>{{8, ""}, {9, "u"}, {3, longName.substr(0, 16)}, {7, "u "}, {0, ""}})
        EXPECT_FALSE(set.Contains(absent.version, absent.name)) << absent.version << " " << absent.name;
}

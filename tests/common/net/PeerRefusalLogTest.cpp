// The lines of refused and evicted connections: one per peer and cause, the
// largest counts first, bounded however many peers a flood has.
#include <gtest/gtest.h>

#include <string>

#include "GlobalsLog.h"
#include "PeerRefusalLog.h"
#include "support/FileText.h"
#include "support/TempDir.h"

namespace {
size_t Lines(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}
}  // namespace

TEST(PeerRefusalLog, AFloodOfPeersWritesABoundedNumberOfLinesLargestFirst) {
    TempDir dir;
    Globals::SetLogFilePath(dir / "test.log");
    {
        PeerRefusalLog log;
        log.Count("Refused", "10.0.0.0", "over its share");  // the first of an interval goes at once
        for (int peer = 1; peer <= 20; ++peer)
            for (int i = 0; i < peer; ++i) log.Count("Refused", "10.0.0." + std::to_string(peer), "over its share");
        log.Count("Closed", "10.0.0.1", "that had not logged in");
        log.Flush();
    }
    const std::string text = ReadFileText(dir / "test.log");
    Globals::SetLogFilePath("");
    EXPECT_EQ(Lines(text, "Refused 1 connections from 10.0.0.0 over its share"), 1u) << text;
    EXPECT_EQ(Lines(text, "Refused 20 connections from 10.0.0.20 over its share"), 1u) << text;
    EXPECT_EQ(Lines(text, "Refused 5 connections from 10.0.0.5 over its share"), 1u) << text;
    // 21 counts after the first: the 16 largest, then the rest in one line a verb.
    EXPECT_EQ(Lines(text, " connections from 10.0.0."), 17u) << text;
    EXPECT_EQ(Lines(text, "Refused 10 more connections from 4 other peers"), 1u) << text;
    EXPECT_EQ(Lines(text, "Closed 1 more connections from 1 other peers"), 1u) << text;
}

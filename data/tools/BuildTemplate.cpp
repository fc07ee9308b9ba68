// Build-time tool: makes a database template from a schema script.
//
//   tessaly_build_template <output.mdb> <schema.sql>
//
// The script runs through the database layer, so the text collation that the
// programs register is the one the indexes are built with. Lines of the form
// "--@relation Name Table(Field) ForeignTable(Field) Attributes" create
// relations. The template is written under a temporary name, left as a
// single file (no WAL beside it) and renamed into place.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/jet/Database.h"
#include "platform/jet/JetError.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <output.mdb> <schema.sql>\n", argv[0]);
        return 2;
    }
    const std::string output = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    std::stringstream script;
    script << in.rdbuf();
    const std::string temporary = output + ".building";
    std::error_code ignored;
    const auto folder = std::filesystem::path(output).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(temporary + suffix, ignored);
    try {
        auto db = Jet::Database::Create(temporary);
        db->ExecuteScript(script.str());
        const std::regex relation(
            R"(^--@relation\s+(\w+)\s+(\w+)\((\w+)\)\s+(\w+)\((\w+)\)\s+(0x[0-9A-Fa-f]+|\d+)\s*$)");
        std::istringstream lines(script.str());
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::smatch m;
            if (line.rfind("--@", 0) != 0) continue;
            if (!std::regex_match(line, m, relation)) {
                std::fprintf(stderr, "bad directive: %s\n", line.c_str());
                return 1;
            }
            Jet::Relation r = db->CreateRelation(m[1], m[2], m[4], static_cast<int>(std::stol(m[6], nullptr, 0)));
            r.Fields = {{m[3], m[5]}};
            db->AppendRelation(r);
        }
        db->Execute("PRAGMA journal_mode = DELETE");
        db->Close();
    } catch (const Jet::Error& error) {
        std::fprintf(stderr, "%s: error %d: %s\n", argv[2], error.Number(), error.what());
        return 1;
    }
    std::filesystem::rename(temporary, output, ignored);
    if (ignored) {
        std::fprintf(stderr, "cannot write %s: %s\n", output.c_str(), ignored.message().c_str());
        return 1;
    }
    return 0;
}

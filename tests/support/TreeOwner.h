#pragma once
// Hands a folder of a test's fixture, with everything in it, to another
// account (the ordinary user beside root in the tests that run as root).

#include <sys/types.h>

#include <string>

// The folder and everything below it become uid:gid; a link is given itself,
// never what it names.
void GiveTree(const std::string& path, uid_t uid, gid_t gid);

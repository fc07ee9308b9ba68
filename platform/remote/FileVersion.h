#pragma once
// The version of a program or library, as the build writes it into an ELF
// note: section ".note.tessaly.version", owner "Tessaly", type 1, and the four
// 16-bit parts of the version (major, minor, build, revision) in the file's
// byte order. The note lies in a PT_NOTE segment, so it is found through the
// program headers alone: only the ELF header, the program headers and the note
// segments are read, which keeps a read over SFTP small.
//
// The version is one 64-bit number, major in bits 63-48 down to revision in
// bits 15-0; 0 when the file is missing, unreadable, not ELF or has no note.

#include <cstdint>
#include <functional>
#include <string>

#include "RemoteShell.h"

namespace FileVersion {
constexpr const char* NoteOwner = "Tessaly";
constexpr uint32_t NoteType = 1;

// Reads length bytes at offset into bytes (fewer at the end); false when the file cannot be read.
using RangeReader = std::function<bool(uint64_t offset, size_t length, std::string& bytes)>;

uint64_t Read(const RangeReader& reader);
uint64_t ReadLocalFile(const std::string& path);
uint64_t ReadRemoteFile(RemoteShell& shell, const std::string& path);
}  // namespace FileVersion

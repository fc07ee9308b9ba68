#pragma once
// The words both services use for compressed transfers of pushed files, and
// whether this machine speaks them.
//
// A workstation that speaks them adds Announcement as a twelfth field to its
// "LOGIN"; a server that speaks them adds it as a second field to its
// "LOGIN_OK" (peers of earlier releases read neither). Only when both did
// may the server announce a file with an encoded "FILE_BEGIN": the usual
// three fields followed by the encoding, the bytes on the wire and the
// digests that let the workstation check what it makes:
//
//   path, size, resume, encoding, wire size, file MD5, wire MD5, base path, base MD5
//
// The "FILE_DATA" blocks then carry the frame (wire size bytes) and the
// positions of "FILE_BEGIN_OK" and "FILE_MORE" count its bytes. Compressed
// is the file compressed on its own (the base fields empty); Patch makes it
// from the base file the workstation holds. Any failure on the workstation
// is answered with "FILE_FAIL" and its reason, and the server then sends
// the file as before, whole.

#include <cstdint>
#include <string>

namespace CompressedTransfers {
constexpr const char* Announcement = "zstd";
constexpr const char* Compressed = "zstd";
constexpr const char* Patch = "zstd-patch";

// The fields of an encoded "FILE_BEGIN", in order.
enum BeginField : size_t { Path, Size, Resume, Encoding, WireSize, FileMD5, WireMD5, BasePath, BaseMD5, FieldCount };

// The machine's setting (RegistryKeys::CompressedTransfers): on unless "Off".
bool EnabledOnThisMachine();
// Whether a peer's field (empty when it sent none) announces them.
inline bool Announces(const std::string& field) { return field == Announcement; }
}  // namespace CompressedTransfers

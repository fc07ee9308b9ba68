/*
 * Rebuilds a file from a received frame, either compressed or a patch against a base file, and
 * puts it in place under its final name. Announced::Parse checks the announcement's text fields;
 * Apply then runs MakeFile, which maps the inputs, decodes into a hidden file in the same folder,
 * checks the digests and renames. Until that rename the file under the final name is untouched,
 * and an empty Outcome::why means the new one is in place. RemoveLeftovers clears the hidden names
 * that stopped runs left behind.
 */
#include "EncodedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "CompressedTransfers.h"
#include "FolderListing.h"
#include "FrameDecoder.h"
#include "MappedFile.h"
#include "Md5Digest.h"
#include "TrailingMd5.h"

namespace {
constexpr mode_t kFileMode = 0644;
constexpr const char* kFrameSuffix = ".qavwire";

bool IsDigest(const std::string& text) {
    // Lower case only: digests are compared as text, so the same value in upper case would count
    // as different.
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::optional<int64_t> ParseSize(const std::string& text) {
    // Eighteen digits are at most 999,999,999,999,999,999, which fits in 64 bits, so the
    // conversion below cannot overflow. Signs and blanks are refused as well.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoll(text);
}

std::string DigestOf(std::string_view bytes) {
    Md5Digest digest;
    digest.Append(bytes);
    digest.Finish();
    return digest.HexDigest();
}

// Why a file made from this base failed, when the base is the cause: it
// changed since it arrived. Empty when it is the one announced.
std::string BaseAtFault(const EncodedFile::Announced& file, const MappedFile& base) {
    // A compressed file has no base that could be at fault, so the caller keeps its own reason.
    if (!file.IsPatch()) return {};
    const std::string digest = DigestOf(base.View());
    if (digest == file.baseMD5) return {};
    return "the base file \"" + file.basePath + "\" changed since it arrived (its digest is " + digest +
           ", the repository's " + file.baseMD5 + ")";
}

// Makes the file into output and checks its digest; why not, else empty.
std::string Decode(const EncodedFile::Announced& file, const MappedFile& base, const MappedFile& frame,
                   const MappedFile& output, const std::atomic<bool>* cancel) {
    TrailingMd5 digest(output.View());
    const char* start = output.View().data();
    // Advance takes the total number of bytes ready from the start of the output, not the length
    // of the piece: a piece of 1000 bytes at offset 4096 gives 5096.
    const std::string why = FrameDecoder::Decode(
        frame.View(), base.View(), output.Writable(), output.Size(),
        [&](std::string_view piece) { digest.Advance(static_cast<size_t>(piece.data() + piece.size() - start)); },
        cancel);
    if (!why.empty()) return why;
    const std::string made = digest.Finish();
    if (made != file.fileMD5)
        return "the file made does not match the repository's digest (" + made + ", not " + file.fileMD5 + ")";
    return {};
}

// The steps of Apply that can fail, each saying why. The base's digest is
// taken only when the file made from it fails, to say why: the made file's
// own digest is what lets it take its place, and no base but the announced
// one makes a file of that digest. Taken first, it cost a pass over the base
// (a third of a patch's CPU) on every apply.
std::string MakeFile(const EncodedFile::Inputs& in, const std::atomic<bool>* cancel, EncodedFile::Outcome& out) {
    const EncodedFile::Announced& file = in.announced;
    std::string why;
    // Stays unmapped for a compressed file; the decoder is then given its empty view.
    MappedFile base;
    if (file.IsPatch() && !base.MapForReading(in.base.Get(), why))
        return "the base file \"" + file.basePath + "\": " + why;
    MappedFile frame;
    if (!frame.MapForReading(in.frame.Get(), why)) return "the frame: " + why;
    // A cheap test that stops a short or overlong frame before the output file is created.
    if (static_cast<int64_t>(frame.Size()) != file.wireSize)
        return "the frame holds " + std::to_string(frame.Size()) + " bytes, not " + std::to_string(file.wireSize);
    // The frame is whole: its digest is taken beside the making.
    TrailingMd5 frameDigest(frame.View());
    frameDigest.Advance(frame.Size());

    const std::string madeName = EncodedFile::MadeName(in.name);
    // A file left by a stopped run is emptied and used again, while a symbolic link under that
    // name makes the open fail.
    const UniqueFd made(
        ::openat(in.folder.Get(), madeName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (!made.Valid()) return std::string("cannot create the file: ") + std::strerror(errno);
    MappedFile output;
    if (!output.MapForWriting(made.Get(), file.size, why)) return "the file: " + why;
    why = Decode(file, base, frame, output, cancel);
    // The order of these checks decides which reason is given. A cancelled decoding also returns
    // an error, so cancellation is asked first. A damaged frame can cause almost any decoding
    // error, so its digest comes next, and only then are the base and the decoder's own message
    // considered.
    if (cancel != nullptr && cancel->load()) return "cancelled";
    if (frameDigest.Finish() != file.wireMD5) return "the frame does not match its digest";
    if (!why.empty()) {
        const std::string fault = BaseAtFault(file, base);
        return fault.empty() ? why : fault;
    }
    struct stat info {};
    // Read before the rename, so that a failure still leaves the old file in place. The rename
    // keeps the inode, so the values hold for the final name too.
    if (::fstat(made.Get(), &info) != 0) return std::string("cannot read the file made: ") + std::strerror(errno);
    if (::renameat(in.folder.Get(), madeName.c_str(), in.folder.Get(), in.name.c_str()) != 0)
        return std::string("cannot put the file in place: ") + std::strerror(errno);
    out.device = info.st_dev;
    out.inode = info.st_ino;
    return {};
}
}  // namespace

bool EncodedFile::Announced::IsPatch() const { return encoding == CompressedTransfers::Patch; }

bool EncodedFile::Announced::IsEncoded(const std::vector<std::string>& fields) {
    using namespace CompressedTransfers;
    // The count is tested first, which keeps this lookup, and those in Parse once this has
    // returned true, within the list. Surplus fields are accepted.
    return fields.size() >= FieldCount && (fields[Encoding] == Compressed || fields[Encoding] == Patch);
}

std::optional<EncodedFile::Announced> EncodedFile::Announced::Parse(const std::vector<std::string>& fields,
                                                                   std::string& why) {
    using namespace CompressedTransfers;
    if (!IsEncoded(fields)) {
        why = "not an encoded announcement";
        return std::nullopt;
    }
    Announced file;
    file.encoding = fields[Encoding];
    const std::optional<int64_t> size = ParseSize(fields[Size]), wire = ParseSize(fields[WireSize]);
    file.fileMD5 = fields[FileMD5];
    file.wireMD5 = fields[WireMD5];
    file.basePath = fields[BasePath];
    file.baseMD5 = fields[BaseMD5];
    // The first failing check gives the reason. Callers must pass why in empty, because it is also
    // what decides below whether parsing succeeded.
    if (!size || !wire) why = "a size is not a number";
    else if (!IsDigest(file.fileMD5) || !IsDigest(file.wireMD5)) why = "a digest is not 32 hexadecimal digits";
    else if (file.IsPatch() && (file.basePath.empty() || !IsDigest(file.baseMD5))) why = "the base is not named";
    else if (!file.IsPatch() && (!file.basePath.empty() || !file.baseMD5.empty())) why = "a base for a compressed file";
    if (!why.empty()) return std::nullopt;
    file.size = *size;
    file.wireSize = *wire;
    return file;
}

std::string EncodedFile::FrameName(const std::string& name, const std::string& wireMD5) {
    // For "app.accdb" and a digest beginning 01234567 the name is ".app.accdb.01234567.qavwire".
    // Frames of different content thus normally get different names in the same folder.
    return "." + name + "." + wireMD5.substr(0, 8) + kFrameSuffix;
}

std::string EncodedFile::MadeName(const std::string& name) { return "." + name + ".qavmade"; }

void EncodedFile::RemoveLeftovers(int folder, const std::string& name, const std::string& keep) {
    const std::string prefix = "." + name + ".";
    const std::string suffix = kFrameSuffix;
    for (const std::string& entry : FolderListing::NamesIn(folder)) {
        // The exact length keeps other files' frames out. For the name "a" it is 3 + 8 + 8 = 19
        // characters; ".a.b.01234567.qavwire" belongs to "a.b" and also begins with ".a.", but has
        // 21.
        const bool frame = entry.size() == prefix.size() + 8 + suffix.size() && entry.rfind(prefix, 0) == 0 &&
                           entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) == 0;
        // The made file goes whatever keep says, so this must not run while Apply is working on
        // the same name: its rename would find nothing to move.
        if ((frame && entry != keep) || entry == MadeName(name)) ::unlinkat(folder, entry.c_str(), 0);
    }
}

EncodedFile::Outcome EncodedFile::Apply(const Inputs& inputs, const std::atomic<bool>* cancel) {
    Outcome outcome;
    // Exceptions become a reason in the outcome, so they take the same clean-up path as ordinary
    // failures. The bad_alloc handler must stand before that of its base class to be reached.
    try {
        outcome.why = MakeFile(inputs, cancel, outcome);
    } catch (const std::bad_alloc&) {
        outcome.why = "out of memory";
    } catch (const std::exception& error) {
        outcome.why = error.what();
    }
    // When the failure came before the file was created there may be nothing to remove, and the
    // result is ignored. The frame is left where it is.
    if (!outcome.why.empty()) ::unlinkat(inputs.folder.Get(), MadeName(inputs.name).c_str(), 0);
    return outcome;
}

// The texts of the Windows and Winsock error codes that the system reports,
// and the mapping of the C library's errno values onto those codes (declared
// in GlobalsErrors.h). They are built with the text helpers, which trap their
// errors into the errors room, so they live above those, with the log.

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "GlobalsErrors.h"
#include "UtilText.h"

namespace Win32 {
namespace {
// Codes that carry the application bit hold an errno value without a Windows
// counterpart; their text is the C library's.
constexpr int32_t ErrnoCodeBase = 0x20000000;

// Texts keyed by Winsock code, without line ends, so that GetErrorString can return them
// untouched. The keys run from 10004 to 11031 and the highest one in SystemTexts is 2221, so no
// code stands in both tables. Keep it that way when adding an entry: GetErrorString asks this
// table first while SystemMessage asks it last, and a code in both would get two different texts.
const std::unordered_map<int32_t, const char*>& WinsockTexts() {
    // Filled on the first call and kept until the process ends; the language makes sure this
    // happens once even when several threads arrive together. The values point at string literals,
    // so nothing needs freeing. Some codes share a text, such as 10102 and 10110, which is why the
    // way back from text to code in ErrorCodeOfText needs a rule for ties.
    static const std::unordered_map<int32_t, const char*> texts = {
        {10004, "Interrupted system call"},
        {10009, "Bad file number"},
        {10013, "Permission denied"},
        {10014, "Bad address"},
        {10022, "Invalid argument"},
        {10024, "Too many open files"},
        {10035, "Operation would block"},
        {10036, "Operation now in progress"},
        {10037, "Operation already in progress"},
        {10038, "Socket operation on non-socket"},
        {10039, "Destination address required"},
        {10040, "Message too long"},
        {10041, "Protocol wrong type for socket"},
        {10042, "Bad protocol option"},
        {10043, "Protocol not supported"},
        {10044, "Socket type not supported"},
        {10045, "Operation not supported on socket"},
        {10046, "Protocol family not supported"},
        {10047, "Address family not supported by protocol family"},
        {10048, "Address already in use"},
        {10049, "Can't assign requested address"},
        {10050, "Network is down"},
        {10051, "Network is unreachable"},
        {10052, "Net dropped connection or reset"},
        {10053, "Software caused connection abort"},
        {10054, "Connection reset by peer"},
        {10055, "No buffer space available"},
        {10056, "Socket is already connected"},
        {10057, "Socket is not connected"},
        {10058, "Can't send after socket shutdown"},
        {10059, "Too many references, can't splice"},
        {10060, "Connection timed out"},
        {10061, "Connection refused"},
        {10062, "Too many levels of symbolic links"},
        {10063, "File name too long"},
        {10064, "Host is down"},
        {10065, "No Route to Host"},
        {10066, "Directory not empty"},
        {10067, "Too many processes"},
        {10068, "Too many users"},
        {10069, "Disc Quota Exceeded"},
        {10070, "Stale NFS file handle"},
        {10071, "Too many levels of remote in path"},
        {10091, "Network SubSystem is unavailable"},
        {10092, "WINSOCK DLL Version out of range"},
        {10093, "Successful WSASTARTUP not yet performed"},
        {10101, "Returned by WSARecv or WSARecvFrom to indicate the remote party has initiated a graceful "
                "shutdown sequence."},
        {10102, "No more results can be returned by WSALookupServiceNext."},
        {10110, "No more results can be returned by WSALookupServiceNext."},
        {10103, "A call to WSALookupServiceEnd was made while this call was still processing. The call has been "
                "canceled."},
        {10111, "A call to WSALookupServiceEnd was made while this call was still processing. The call has been "
                "canceled."},
        {10104, "The procedure call table is invalid."},
        {10105, "The requested service provider is invalid."},
        {10106, "The requested service provider could not be loaded or initialized."},
        {10107, "A system call that should never fail has failed."},
        {10108, "No such service is known. The service cannot be found in the specified name space."},
        {10112, "A database query failed because it was actively refused."},
        {11001, "Host not found"},
        {11002, "Non-Authoritative Host not found"},
        {11003, "Non-Recoverable errors: FORMERR, REFUSED, NOTIMP"},
        {11004, "Valid name, no data record of requested type"},
        {11005, "At least one reserve has arrived."},
        {11006, "At least one path has arrived."},
        {11007, "There are no senders."},
        {11009, "Reserve has been confirmed."},
        {11010, "Error due to lack of resources."},
        {11011, "Rejected for administrative reasons - bad credentials."},
        {11012, "Unknown or conflicting style."},
        {11013, "Problem with some part of the filterspec or providerspecific buffer in general."},
        {11014, "Problem with some part of the flowspec."},
        {11015, "General QOS error."},
        {11016, "An invalid or unrecognized service type was found in the flowspec."},
        {11017, "An invalid or inconsistent flowspec was found in the QOS structure."},
        {11018, "Invalid QOS provider-specific buffer."},
        {11020, "An invalid QOS filter type was used."},
        {11021, "An incorrect number of QOS FILTERSPECs were specified in the FLOWDESCRIPTOR."},
        {11022, "An object with an invalid ObjectLength field was specified in the QOS provider-specific buffer."},
        {11023, "An incorrect number of flow descriptors was specified in the QOS structure."},
        {11024, "An unrecognized object was found in the QOS provider-specific buffer."},
        {11025, "An invalid policy object was found in the QOS provider-specific buffer."},
        {11026, "An invalid QOS flow descriptor was found in the flow descriptor list."},
        {11027, "An invalid or inconsistent flowspec was found in the QOS provider specific buffer."},
        {11028, "An invalid FILTERSPEC was found in the QOS provider-specific buffer."},
        {11029, "An invalid shape discard mode object was found in the QOS provider specific buffer."},
        {11031, "A reserved policy element was found in the QOS provider-specific buffer."},
    };
    return texts;
}

// The system's message table for the codes the programs meet: files, access
// rights, services, accounts and the network. Some texts span lines as the
// system writes them; GetErrorString puts them on one line.
const std::unordered_map<int32_t, const char*>& SystemTexts() {
    // Each text ends in a carriage return and line feed, which SystemMessage passes on as they
    // are. Its callers remove them: GetErrorString turns them into a blank and trims, APIError
    // cuts them off. A new caller of SystemMessage has to do the same or the line end lands in its
    // output.
    static const std::unordered_map<int32_t, const char*> texts = {
        {0, "The operation completed successfully.\r\n"},
        {1, "Incorrect function.\r\n"},
        {2, "The system cannot find the file specified.\r\n"},
        {3, "The system cannot find the path specified.\r\n"},
        {4, "The system cannot open the file.\r\n"},
        {5, "Access is denied.\r\n"},
        {6, "The handle is invalid.\r\n"},
        {8, "Not enough storage is available to process this command.\r\n"},
        {12, "The access code is invalid.\r\n"},
        {13, "The data is invalid.\r\n"},
        {14, "Not enough storage is available to complete this operation.\r\n"},
        {15, "The system cannot find the drive specified.\r\n"},
        {16, "The directory cannot be removed.\r\n"},
        {17, "The system cannot move the file to a different disk drive.\r\n"},
        {18, "There are no more files.\r\n"},
        {19, "The media is write protected.\r\n"},
        {21, "The device is not ready.\r\n"},
        {29, "The system cannot write to the specified device.\r\n"},
        {30, "The system cannot read from the specified device.\r\n"},
        {31, "A device attached to the system is not functioning.\r\n"},
        {32, "The process cannot access the file because it is being used by another process.\r\n"},
        {33, "The process cannot access the file because another process has locked a portion of the file.\r\n"},
        {38, "Reached the end of the file.\r\n"},
        {39, "The disk is full.\r\n"},
        {50, "The request is not supported.\r\n"},
        {53, "The network path was not found.\r\n"},
        {64, "The specified network name is no longer available.\r\n"},
        {67, "The network name cannot be found.\r\n"},
        {80, "The file exists.\r\n"},
        {82, "The directory or file cannot be created.\r\n"},
        {87, "The parameter is incorrect.\r\n"},
        {109, "The pipe has been ended.\r\n"},
        {110, "The system cannot open the device or file specified.\r\n"},
        {111, "The file name is too long.\r\n"},
        {112, "There is not enough space on the disk.\r\n"},
        {122, "The data area passed to a system call is too small.\r\n"},
        {123, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
        {145, "The directory is not empty.\r\n"},
        {161, "The specified path is invalid.\r\n"},
        {183, "Cannot create a file when that file already exists.\r\n"},
        {193, "The file is not a program this system can run.\r\n"},
        {206, "The filename or extension is too long.\r\n"},
        {234, "More data is available.\r\n"},
        {259, "No more data is available.\r\n"},
        {267, "The directory name is invalid.\r\n"},
        {995, "The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
        {1009, "The configuration registry database is corrupt.\r\n"},
        {1010, "The configuration registry key is invalid.\r\n"},
        {1015, "The registry is corrupted. The structure of one of the files containing registry data is corrupted, "
               "or the system's memory image of the file is corrupted, or the file could not be recovered because "
               "the alternate copy or log was absent or corrupted.\r\n"},
        {1016, "An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or "
               "write out, or flush, one of the files that contain the system's image of the registry.\r\n"},
        {1051, "A stop control has been sent to a service that other running services are dependent on.\r\n"},
        {1052, "The requested control is not valid for this service.\r\n"},
        {1053, "The service did not respond to the start or control request in a timely fashion.\r\n"},
        {1054, "A thread could not be created for the service.\r\n"},
        {1055, "The service database is locked.\r\n"},
        {1056, "An instance of the service is already running.\r\n"},
        {1057, "The account name is invalid or does not exist, or the password is invalid for the account name "
               "specified.\r\n"},
        {1058, "The service cannot be started, either because it is disabled or because it has no enabled devices "
               "associated with it.\r\n"},
        {1059, "Circular service dependency was specified.\r\n"},
        {1060, "The specified service does not exist as an installed service.\r\n"},
        {1061, "The service cannot accept control messages at this time.\r\n"},
        {1062, "The service has not been started.\r\n"},
        {1063, "The service process could not connect to the service controller.\r\n"},
        {1064, "An exception occurred in the service when handling the control request.\r\n"},
        {1066, "The service has returned a service-specific error code.\r\n"},
        {1067, "The process terminated unexpectedly.\r\n"},
        {1069, "The service did not start due to a logon failure.\r\n"},
        {1070, "After starting, the service hung in a start-pending state.\r\n"},
        {1072, "The specified service has been marked for deletion.\r\n"},
        {1073, "The specified service already exists.\r\n"},
        {1078, "The name is already in use as either a service name or a service display name.\r\n"},
        {1117, "The request could not be performed because of an I/O device error.\r\n"},
        {1223, "The operation was canceled by the user.\r\n"},
        {1219, "Multiple connections to a server or shared resource by the same user, using more than one user "
               "name, are not allowed. Disconnect all previous connections to the server or shared resource and "
               "try again.\r\n"},
        {1314, "A required privilege is not held by the client.\r\n"},
        {1326, "Logon failure: unknown user name or bad password.\r\n"},
        {1396, "Logon Failure: The target account name is incorrect.\r\n"},
        {1332, "No mapping between account names and security IDs was done.\r\n"},
        {1336, "The access control list (ACL) structure is invalid.\r\n"},
        {1337, "The security ID structure is invalid.\r\n"},
        {1338, "The security descriptor structure is invalid.\r\n"},
        {1355, "The specified domain either does not exist or could not be contacted.\r\n"},
        {1376, "The specified local group does not exist.\r\n"},
        {1460, "This operation returned because the timeout period expired.\r\n"},
        {1722, "The RPC server is unavailable.\r\n"},
        {2221, "The user name could not be found.\r\n"},
    };
    return texts;
}

// The system's text of a code as it stands in the table: "" when there is none.
std::string SystemMessage(int32_t code) {
    // Undoes the default case of ErrnoToWindows. Both ends are excluded, so 0x20000001 to
    // 0x2000FFFF qualify; the bare base would mean errno 0, which is mapped to plain 0 and finds
    // its text in the table. Example: ENODEV is 19 on Linux and has no case of its own, so it
    // travels as 0x20000013 and comes back here as strerror(19).
    if (code > ErrnoCodeBase && code < ErrnoCodeBase + 0x10000) {
        // The return type makes a std::string of the result at once, which matters because a later
        // strerror call may overwrite the buffer that the pointer refers to.
        return std::strerror(code - ErrnoCodeBase);
    }
    const auto& texts = SystemTexts();
    const auto found = texts.find(code);
    if (found != texts.end()) return found->second;
    const auto& winsock = WinsockTexts();
    const auto socketText = winsock.find(code);
    // An unknown code is no error here: it gives an empty string, and GetErrorString passes that
    // on. Callers that print the result should show the number too, as GetLastErrorString and
    // APIError do.
    return socketText == winsock.end() ? std::string() : std::string(socketText->second);
}
}  // namespace

// Maps an errno value to the code Windows would report for a file or general call. Several errno
// values can end in one code (ENFILE and EMFILE both give 4), so the mapping cannot be reversed.
// Socket errors without a general counterpart get their Winsock number here as well, which lets
// ErrnoToWinsock list just the values where a socket call differs.
int32_t ErrnoToWindows(int error) {
    switch (error) {
        case 0: return 0;
        // Three kinds of refusal become "Access is denied". EISDIR is among them because Windows
        // answers 5 when a folder is opened as if it were a file.
        case EPERM:
        case EACCES:
        case EISDIR: return 5;
        case ENOENT: return 2;
        case ENOTDIR: return 3;
        case EMFILE:
        case ENFILE: return 4;
        case EBADF: return 6;
        case ENOMEM: return 8;
        case EROFS: return 19;
        // Both say that something else is using the file: EBUSY for a resource in use, ETXTBSY for
        // writing to a program that is running. They become the sharing violation, 32, so code
        // that retries on 32 covers both.
        case EBUSY:
        case ETXTBSY: return 32;
        // The table also has 80, "The file exists.", but this mapping gives 183. Code that tests
        // for an existing file after a failed call has to compare with 183.
        case EEXIST: return 183;
        case EINVAL: return 87;
        case EPIPE: return 109;
        case ENOSPC: return 112;
        // This and ENAMETOOLONG have Winsock numbers too, 10066 and 10063, but the file codes win.
        // ErrnoToWinsock has no case for either, so it also answers 145 and 206.
        case ENOTEMPTY: return 145;
        case ENAMETOOLONG: return 206;
        case EXDEV: return 17;
        case EIO: return 1117;
        // From here on the results are mostly Winsock numbers, also when the failing call was not
        // on a socket: an interrupted read of a file gives 10004 too.
        case EINTR: return 10004;
        // On Linux EAGAIN is the same number as EWOULDBLOCK, so it is covered here; a separate
        // case for it would be a duplicate label and would not compile. The same holds for ENOTSUP
        // and EOPNOTSUPP below.
        case EWOULDBLOCK: return 10035;
        case EINPROGRESS: return 10036;
        case EALREADY: return 10037;
        case ENOTSOCK: return 10038;
        case EDESTADDRREQ: return 10039;
        case EMSGSIZE: return 10040;
        case EPROTOTYPE: return 10041;
        case ENOPROTOOPT: return 10042;
        case EPROTONOSUPPORT: return 10043;
        case ESOCKTNOSUPPORT: return 10044;
        case EOPNOTSUPP: return 10045;
        case EPFNOSUPPORT: return 10046;
        case EAFNOSUPPORT: return 10047;
        case EADDRINUSE: return 10048;
        case EADDRNOTAVAIL: return 10049;
        case ENETDOWN: return 10050;
        case ENETUNREACH: return 10051;
        case ENETRESET: return 10052;
        case ECONNABORTED: return 10053;
        case ECONNRESET: return 10054;
        case ENOBUFS: return 10055;
        case EISCONN: return 10056;
        case ENOTCONN: return 10057;
        case ESHUTDOWN: return 10058;
        case ETOOMANYREFS: return 10059;
        case ETIMEDOUT: return 10060;
        case ECONNREFUSED: return 10061;
        case ELOOP: return 10062;
        case EHOSTDOWN: return 10064;
        case EHOSTUNREACH: return 10065;
        case EDQUOT: return 10069;
        case ESTALE: return 10070;
        // Keeps the errno value inside the code instead of folding unknown errors into one number,
        // so the text can still be found later. The sum stays positive for a positive errno, which
        // keeps it apart from the negative codes that GetLastErrorString and APIError read as "use
        // errno".
        default: return ErrnoCodeBase + error;
    }
}

// Maps the errno value of a failed socket call. The same value can give another code than in
// ErrnoToWindows: EACCES is 10013 here and 5 there, EINVAL 10022 against 87. Choose by the kind of
// call that failed, since the number alone does not tell afterwards which mapping was used.
int32_t ErrnoToWinsock(int error) {
    // Where a socket call has a Winsock code of its own, that one; the rest
    // as for any call.
    switch (error) {
        case EBADF: return 10009;
        case EACCES: return 10013;
        // ErrnoToWindows has no case for EFAULT; without this line a bad address would come out as
        // the errno base plus the value and carry the C library's text instead of the Winsock one.
        case EFAULT: return 10014;
        case EINVAL: return 10022;
        // Only the limit of the process has a code of its own here. ENFILE, the limit of the whole
        // system, goes on to the general mapping and gives 4.
        case EMFILE: return 10024;
        case EPIPE: return 10054;  // writing to a connection the peer reset
        // Covers both the socket errors that need no second code, such as ECONNREFUSED with 10061,
        // and the general ones, such as ENOMEM with 8.
        default: return ErrnoToWindows(error);
    }
}

// Reads errno as it stands now, so call it straight after the failing call: a library call in
// between, even a successful one, may change the value. It uses the general mapping; after a
// socket call, pass errno to ErrnoToWinsock yourself and hand the result on as an explicit code.
int32_t LastError() { return ErrnoToWindows(errno); }

// Gives the text of a code on one line, without blanks around it, or an empty string for an
// unknown code. Code 5 goes from "Access is denied." with its line end, through a trailing blank,
// to the bare sentence. ErrorCodeOfText compares against exactly this form, so a change to the
// clean-up also changes which texts it recognises.
std::string GetErrorString(int32_t code) {
    const auto& winsock = WinsockTexts();
    const auto found = winsock.find(code);
    if (found != winsock.end()) return found->second;
    std::string text = SystemMessage(code);
    const auto nul = text.find('\0');
    // The test is needed because resizing to npos would throw a length error instead of leaving
    // the text alone.
    if (nul != std::string::npos) text.resize(nul);
    return Util::Trim(Util::Replace(text, "\r\n", " "));
}

// Finds the code whose GetErrorString text equals the given one, or -1. The comparison is exact
// and respects case; only blanks around the text are forgiven. Success has a text as well, so 0 is
// a valid answer and callers must test for a negative result. Codes that carry an errno value are
// not searched: "No such device" gives -1 although GetErrorString can produce it.
int32_t ErrorCodeOfText(const std::string& text) {
    const std::string wanted = Util::Trim(text);
    if (wanted.empty()) return -1;
    // Negative means nothing found yet, which works because the keys of both tables are zero or
    // higher.
    int32_t found = -1;
    const auto consider = [&](int32_t code) {
        // The lowest matching code wins, since an unordered map has no fixed order and the first
        // match could differ between builds. The text shared by 10102 and 10110 therefore gives
        // 10102 whichever is met first. The number is compared before the text, so once a match is
        // found, higher codes cost no string building.
        if ((found < 0 || code < found) && GetErrorString(code) == wanted) found = code;
    };
    for (const auto& entry : WinsockTexts()) consider(entry.first);
    for (const auto& entry : SystemTexts()) consider(entry.first);
    return found;
}

// Gives the number, a blank and the text, for example "5 Access is denied.". For an unknown code
// the text is empty and the blank stays, so 1234 gives "1234 ".
std::string GetLastErrorString(int32_t code) {
    // A negative code stands for the current errno. An HRESULT of a failure is negative as an
    // int32_t, so passing one here describes errno instead; ComRuntime::HResultText is the
    // function for those.
    if (code < 0) code = LastError();
    return std::to_string(code) + " " + GetErrorString(code);
}

// Raises the failure of a system call as an error with the number ErrNum::APIError; the system's
// own code appears only in the description, as in "API Error 5: Access is denied.".
void APIError(const std::string& source, int32_t code) {
    // Done before the string work below, which may allocate memory and so change errno.
    if (code < 0) code = LastError();
    try {
        // Takes the raw text and not GetErrorString's, so a line break inside a text would stay in
        // the description; only the one at the end is removed below.
        std::string text = SystemMessage(code);
        // The limit counts bytes of the system's text alone. The prefix with the code is added
        // later, so the finished description can be longer than 255.
        if (text.size() > 255) text.resize(255);
        const auto nul = text.find('\0');
        if (nul != std::string::npos) text.resize(nul);
        if (Util::EndsWith(text, "\r\n")) text.resize(text.size() - 2);
        RaiseError(ErrNum::APIError, source, "API Error " + std::to_string(code) + ": " + Util::Trim(text));
    } catch (...) {
        // Catches whatever leaves the block above, be it the error raised on purpose or a failure
        // while building the text, and passes it to HandleError under this function's name.
        Globals::HandleError("Win32.APIError", false);
    }
}
}  // namespace Win32

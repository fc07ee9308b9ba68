#pragma once
// The client's first flight of the secure link, as the server's end takes it
// in before it makes any SSL object: one TLS handshake record that holds one
// ClientHello of at most kMaxHello bytes (the programs' own is a few hundred).
//
// Only what the record still lacks is asked for (Wanted), so a peer that
// stalls in the middle of it holds no more than it sent, and one that
// announces more than a ClientHello of ours, or sends anything else, is
// refused at the header that says so. The library would otherwise make its
// objects at the first byte and grow its buffer to the length announced
// (128 KiB for a header of a few bytes).
//
// Owns: the bytes taken in, until Take hands them over.

#include <cstddef>
#include <string>

class FirstFlight {
public:
    static constexpr size_t kMaxHello = 4096;
    static constexpr size_t kRecordHeader = 5;
    static constexpr size_t kHelloHeader = 4;

    static constexpr const char* HelloTooLong = "a ClientHello longer than 4096 bytes";

    enum class State { Incomplete, Complete, Refused };

    // How many bytes may be read now: what the record still lacks (up to the
    // longest first record before its header has come).
    size_t Wanted() const;
    // Takes in bytes read (a reader that bounds what a peer costs reads at
    // most Wanted(); whatever it hands in is kept).
    State Add(const char* data, size_t size);
    State Current() const { return m_state; }
    // Why a refused flight is not one of ours, in the words of the logs.
    const std::string& Refusal() const { return m_refusal; }
    // The whole record, once complete; nothing is kept.
    std::string Take();

private:
    // Checks the headers as far as they have come.
    void Judge();
    size_t RecordLength() const;
    void Refuse(const char* cause);

    std::string m_bytes;
    State m_state = State::Incomplete;
    std::string m_refusal;
};

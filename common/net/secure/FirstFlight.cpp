#include "FirstFlight.h"

#include "SecureSession.h"

namespace {
constexpr unsigned char kHandshakeRecord = 22;
constexpr unsigned char kClientHello = 1;

size_t ThreeBytes(const std::string& bytes, size_t at) {
    return static_cast<size_t>(static_cast<unsigned char>(bytes[at])) << 16 |
           static_cast<size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<unsigned char>(bytes[at + 2]);
}
}  // namespace

size_t FirstFlight::Wanted() const {
    if (m_state != State::Incomplete) return 0;
    if (m_bytes.size() < kRecordHeader) return kRecordHeader + kHelloHeader + kMaxHello - m_bytes.size();
    return kRecordHeader + RecordLength() - m_bytes.size();
}

FirstFlight::State FirstFlight::Add(const char* data, size_t size) {
    if (m_state != State::Incomplete) return m_state;
    // All of it is kept: the bound is what the reader asks for (Wanted).
    m_bytes.append(data, size);
    Judge();
    return m_state;
}

size_t FirstFlight::RecordLength() const {
    return static_cast<size_t>(static_cast<unsigned char>(m_bytes[3])) << 8 | static_cast<unsigned char>(m_bytes[4]);
}

void FirstFlight::Judge() {
    if (m_bytes.empty()) return;
    // A record of the handshake, in a version of TLS (3.x).
    if (static_cast<unsigned char>(m_bytes[0]) != kHandshakeRecord || (m_bytes.size() > 1 && m_bytes[1] != 3))
        return Refuse(SecureSession::NotSpeakingSecureLink);
    if (m_bytes.size() < kRecordHeader) return;
    const size_t record = RecordLength();
    if (record < kHelloHeader) return Refuse(SecureSession::NotSpeakingSecureLink);
    if (record > kHelloHeader + kMaxHello) return Refuse(HelloTooLong);
    if (m_bytes.size() < kRecordHeader + kHelloHeader) return;
    if (static_cast<unsigned char>(m_bytes[kRecordHeader]) != kClientHello)
        return Refuse(SecureSession::NotSpeakingSecureLink);
    const size_t hello = ThreeBytes(m_bytes, kRecordHeader + 1);
    if (hello > kMaxHello) return Refuse(HelloTooLong);
    // Ours is one ClientHello in one record: nothing split, nothing after it.
    if (hello + kHelloHeader != record) return Refuse(SecureSession::NotSpeakingSecureLink);
    // What came after the record in the same read (nothing, from our programs)
    // goes to the library with it.
    if (m_bytes.size() >= kRecordHeader + record) m_state = State::Complete;
}

void FirstFlight::Refuse(const char* cause) {
    m_state = State::Refused;
    m_refusal = cause;
    std::string().swap(m_bytes);
}

std::string FirstFlight::Take() {
    std::string bytes;
    bytes.swap(m_bytes);
    return bytes;
}

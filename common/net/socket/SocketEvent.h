#pragma once
// The events of a Socket, delivered to its owner. One owner can serve many
// sockets through one sink: every event carries the socket and the owner's
// number for it (Index). Events are raised only when a sink is set; a sink
// method that throws is reported back as an Error event (see Socket.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class Socket;

class SocketEvent {
public:
    virtual ~SocketEvent() = default;
    virtual void Error(Socket& Source, int32_t Index, int32_t Number, const std::string& Description) {
        (void)Source, (void)Index, (void)Number, (void)Description;
    }
    virtual void Closed(Socket& Source, int32_t Index) { (void)Source, (void)Index; }
    virtual void Connected(Socket& Source, int32_t Index) { (void)Source, (void)Index; }
    // Data lies in the socket's own buffer, valid during the call only.
    virtual void DataReceived(Socket& Source, int32_t Index, std::string_view Data) {
        (void)Source, (void)Index, (void)Data;
    }
    // A secure link's plaintext may be opened straight where the owner
    // keeps the rest of a message begun: its room (wanted set to the bytes
    // the message still lacks, room to what may be written there), or
    // nullptr; coming bounds the bytes at hand (FrameBuffer::RestRoom). What
    // is opened there is handed over with DataInRoom instead of DataReceived.
    virtual char* ReceiveRoom(Socket& Source, int32_t Index, size_t coming, size_t& wanted, size_t& room) {
        (void)Source, (void)Index, (void)coming, (void)wanted, (void)room;
        return nullptr;
    }
    virtual void DataInRoom(Socket& Source, int32_t Index, size_t size) { (void)Source, (void)Index, (void)size; }
    virtual void ConnectionRequest(Socket& Source, int32_t Index, int32_t requestID) {
        (void)Source, (void)Index, (void)requestID;
    }
    virtual void SendProgress(Socket& Source, int32_t Index, int32_t bytesSent, int32_t bytesRemaining) {
        (void)Source, (void)Index, (void)bytesSent, (void)bytesRemaining;
    }
    virtual void SendComplete(Socket& Source, int32_t Index) { (void)Source, (void)Index; }
    virtual void StateChanged(Socket& Source, int32_t Index, int32_t NewState, const std::string& newStateString) {
        (void)Source, (void)Index, (void)NewState, (void)newStateString;
    }
    // At the server's end of a secure link, before a handshake step runs on
    // what became readable: false holds it back (the owner has stopped the
    // socket's reading and takes the step on later with ReadNow).
    virtual bool HandshakeStepMayRun(Socket& Source, int32_t Index) {
        (void)Source, (void)Index;
        return true;
    }
    // At the server's end of a secure link: the handshake is done (the peer
    // has proved it holds the key).
    virtual void HandshakeDone(Socket& Source, int32_t Index) { (void)Source, (void)Index; }
    virtual void DNSComplete(Socket& Source, int32_t Index, bool IsReverse, const std::string& Result) {
        (void)Source, (void)Index, (void)IsReverse, (void)Result;
    }
};

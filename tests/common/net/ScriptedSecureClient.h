#pragma once
// A workstation's end of the secure link scripted over a raw socket: the
// test decides when each flight goes, and when what came is read.

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "Frame.h"
#include "NetTestSupport.h"
#include "SecureSession.h"
#include "SiteLinkKey.h"

struct ScriptedSecureClient {
    int fd = -1;
    SecureSession session;
    // receiveRoom: the size of its receive buffer, when one is given; source:
    // its loopback address, when one is given.
    ScriptedSecureClient(const std::shared_ptr<const SiteLinkKey>& key, int port, int receiveRoom = 0,
                         const char* source = nullptr)
        : fd(RawConnect(port, source, receiveRoom)), session(key, SecureSession::Role::Client) {}
    ~ScriptedSecureClient() { ::close(fd); }
    ScriptedSecureClient(const ScriptedSecureClient&) = delete;
    ScriptedSecureClient& operator=(const ScriptedSecureClient&) = delete;
    // Sends what the handshake has for the server now (the first flight, or the last).
    void SendFlight() {
        session.Handshake();
        std::string out;
        session.TakeOutput(out);
        WriteAll(fd, out);
    }
    // Takes what the server sent so far; true once something came.
    bool Receive() {
        char buffer[16384];
        bool came = false;
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            session.Received(buffer, static_cast<size_t>(n));
            came = true;
        }
        return came;
    }
    // Both flights, with the event loop running for the server's.
    bool Handshake() {
        SendFlight();
        if (!WaitUntil([&] { return Receive(); })) return false;
        SendFlight();
        return session.Established();
    }
    // Takes what came and counts its plaintext bytes.
    void ReadPlaintext(size_t& bytes) {
        Receive();
        char plain[16384];
        long n;
        while ((n = session.Read(plain, sizeof plain)) > 0) bytes += static_cast<size_t>(n);
    }
    // The records of plaintext, to be sent in the order made.
    std::string Protect(const std::string& plaintext) {
        const iovec piece{const_cast<char*>(plaintext.data()), plaintext.size()};
        session.Write(&piece, 1);
        std::string out;
        session.TakeOutput(out);
        return out;
    }
    void SendBytes(const std::string& plaintext) { WriteAll(fd, Protect(plaintext)); }
    void SendFrame(const std::string& message) { SendBytes(Frame::Encode(message)); }
};

#pragma once
// A bench's peers that run as processes of their own: each is started with
// its standard output (and, when the bench talks to it, its standard input)
// on a pipe, and reports in lines ("ready", "done ...", "failed ..."). The
// bench reads them without waiting, often on the service's own thread.
//
// Owns: nothing; the bench closes the pipes and waits for the processes.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace BenchPeers {

struct Pipes {
    pid_t pid = -1;  // -1 when it could not be started
    int in = -1;     // its standard input, when asked for
    int out = -1;    // its standard output
};

// Starts args[0] with args as its arguments and the environment envp. The
// pipes are closed on exec: a peer holds only its own ends, so that each sees
// its input end when the bench closes it.
inline Pipes Spawn(const std::vector<std::string>& args, bool withInput, char* const* envp = environ) {
    Pipes p;
    int out[2], in[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) return p;
    if (withInput && ::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return p;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (withInput) {
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&p.pid, args[0].c_str(), &actions, nullptr, argv.data(), envp) != 0) p.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    p.out = out[0];
    if (withInput) {
        ::close(in[0]);
        p.in = in[1];
    }
    return p;
}

// What the peers have written so far, without waiting: onLine(peer, line)
// for each whole line. A peer whose pipe ends before it said "done" or why it
// failed has failed, "ended without a word". One poll looks at every peer's
// pipe: a bench reads on the service's thread, where a look per peer took the
// service's time. Peer has out, buffer, done, failed and failure.
template <class Peer, class OnLine>
void ReadLines(std::vector<Peer>& peers, OnLine onLine) {
    std::vector<pollfd> pipes;
    std::vector<Peer*> owners;
    for (auto& p : peers) {
        if (p.out < 0) continue;
        pipes.push_back(pollfd{p.out, POLLIN, 0});
        owners.push_back(&p);
    }
    if (pipes.empty() || ::poll(pipes.data(), pipes.size(), 0) <= 0) return;
    for (size_t i = 0; i < pipes.size(); ++i) {
        if (pipes[i].revents == 0) continue;
        Peer& p = *owners[i];
        char chunk[512];
        const ssize_t n = ::read(p.out, chunk, sizeof chunk);
        if (n > 0) p.buffer.append(chunk, static_cast<size_t>(n));
        size_t nl;
        while ((nl = p.buffer.find('\n')) != std::string::npos) {
            const std::string line = p.buffer.substr(0, nl);
            p.buffer.erase(0, nl + 1);
            onLine(p, line);
        }
        if (n <= 0) {
            ::close(p.out);
            p.out = -1;
            if (!p.done && !p.failed) {
                p.failed = true;
                p.failure = "ended without a word";
            }
        }
    }
}

}  // namespace BenchPeers

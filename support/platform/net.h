#pragma once
// Sockets: the rule for a listening address that differs by OS, and the
// few raw calls the manager's loopback server makes itself (its own listen
// backlog, and reads and writes under its own deadlines).

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/error.h"

namespace platform {

/// A socket's native handle (a descriptor on Linux, a SOCKET on Windows).
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

/// Gives a listening socket, before it is bound, the address rule of this
/// OS: its port is taken again at once after our own restart, and is never
/// shared with a second listener.
support::Status PrepareListener(Socket socket);

/// A socket listening on 127.0.0.1:port (0: a free port) with room for
/// `backlog` connections waiting to be accepted, kept from the programs we
/// start; its port in `bound`. kNoSocket when it cannot be had.
Socket ListenLoopback(int port, int backlog, int& bound);

/// Keeps an accepted socket from the programs we start.
void KeepFromChildren(Socket sock);

/// Waits until sock has something to read (forWrite: room to write), at most
/// ms milliseconds: 1 ready, 0 the time ran out, -1 an error.
int WaitSocket(Socket sock, bool forWrite, int ms);

/// Up to size bytes: the count, 0 at the end of the stream, -1 on an error.
long Receive(Socket sock, char* buf, std::size_t size);

/// Some of the bytes: the count, -1 on an error (never a signal).
long Send(Socket sock, const char* buf, std::size_t size);

/// No more sending; the peer reads the end while reading goes on.
void ShutdownSending(Socket sock);

void CloseSocket(Socket sock);

/// The address and port of the peer, or of this end; empty and 0 when unknown.
void SocketAddress(Socket sock, bool peer, std::string& ip, int& port);

/// Whether the program that accepted this IPv4 loopback connection runs as
/// the account that owns `ownedBy` (the file its service wrote) or as this
/// process's own: on Linux the accepting socket's owner, from the system's
/// socket table; on Windows the accepting process's account, where
/// LocalSystem and administrators count as the service's. Anyone can listen
/// on a loopback port that is free, so a secret goes only to such a peer.
/// The error says who holds it: "the control port is held by uid 65534".
support::Status CheckPeerAccount(Socket connected, const std::string& ownedBy);

}  // namespace platform

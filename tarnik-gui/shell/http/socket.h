#pragma once
// The socket calls the loopback server makes itself, beyond cpp-httplib's own:
// its listening socket (httplib's backlog is fixed at 5) and the reads and
// writes of a connection under the server's deadlines. One implementation
// file per OS beside this header.

#include <httplib.h>  // socket_t and the OS's socket headers

#include <cstddef>
#include <string>

namespace shell::http::net {

/// A socket listening on 127.0.0.1:port (0: a free port) with room for
/// `backlog` connections waiting to be accepted, kept from programs the
/// manager starts; its port in `bound`. INVALID_SOCKET when it cannot be had.
socket_t ListenLoopback(int port, int backlog, int& bound);

/// Keeps an accepted socket from programs the manager starts.
void KeepFromChildren(socket_t sock);

/// Waits until sock has something to read (forWrite: room to write), at most
/// ms milliseconds: 1 ready, 0 the time ran out, -1 an error.
int Wait(socket_t sock, bool forWrite, int ms);

/// Up to size bytes: the count, 0 at the end of the stream, -1 on an error.
long Receive(socket_t sock, char* buf, std::size_t size);

/// Some of the bytes: the count, -1 on an error.
long Send(socket_t sock, const char* buf, std::size_t size);

/// No more sending; the peer reads the end while reading goes on.
void ShutdownSending(socket_t sock);

void Close(socket_t sock);

/// The address and port of the peer, or of this end.
void Address(socket_t sock, bool peer, std::string& ip, int& port);

}  // namespace shell::http::net

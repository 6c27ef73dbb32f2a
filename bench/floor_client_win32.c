/* floor_client.exe: the Windows counterpart of floor_client.c, for quennick.exe under Wine.
 *
 *   floor_client.exe FRAME-FILE HOST PORT [PADDING...]
 *
 * The same steps with Winsock: read the frame from FRAME-FILE, resolve with AI_ADDRCONFIG (any
 * family, stream, TCP), connect to the first address that accepts, send the frame, shut down
 * the sending side, receive until the server closes. Exits 0 once the server has closed in
 * order, 1 on any failure; PADDING is not read. Built with mingw-w64, -O2, linked statically. */

#include <winsock2.h>
#include <ws2tcpip.h>
#include <stdio.h>
#include <stdlib.h>

static char *read_frame(const char *path, size_t *size) {
  FILE *file = fopen(path, "rb");
  if (!file) return NULL;
  char *frame = NULL;
  if (fseek(file, 0, SEEK_END) == 0) {
    const long length = ftell(file);
    if (length >= 0 && fseek(file, 0, SEEK_SET) == 0 &&
        (frame = malloc((size_t)length + 1)) != NULL) {
      *size = fread(frame, 1, (size_t)length, file);
    }
  }
  fclose(file);
  return frame;
}

static SOCKET connect_first(const char *host, const char *port) {
  ADDRINFOA hints = {0};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_ADDRCONFIG;
  ADDRINFOA *addresses;
  if (getaddrinfo(host, port, &hints, &addresses) != 0) return INVALID_SOCKET;
  SOCKET connection = INVALID_SOCKET;
  for (ADDRINFOA *a = addresses; a && connection == INVALID_SOCKET; a = a->ai_next) {
    connection = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (connection != INVALID_SOCKET && connect(connection, a->ai_addr, (int)a->ai_addrlen) != 0) {
      closesocket(connection);
      connection = INVALID_SOCKET;
    }
  }
  freeaddrinfo(addresses);
  return connection;
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fputs("usage: floor_client FRAME-FILE HOST PORT [PADDING...]\n", stderr);
    return 2;
  }
  size_t size = 0;
  char *frame = read_frame(argv[1], &size);
  if (!frame) return 1;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
  const SOCKET connection = connect_first(argv[2], argv[3]);
  if (connection == INVALID_SOCKET) return 1;
  for (size_t sent = 0; sent < size;) {
    const size_t chunk = size - sent > 0x40000000 ? 0x40000000 : size - sent;
    const int n = send(connection, frame + sent, (int)chunk, 0);
    if (n == SOCKET_ERROR) return 1;
    sent += (size_t)n;
  }
  if (shutdown(connection, SD_SEND) != 0) return 1;
  char buffer[4096];
  int got;
  while ((got = recv(connection, buffer, sizeof buffer, 0)) > 0) {
  }
  return got == 0 ? 0 : 1;
}

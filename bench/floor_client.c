/* floor_client: what one delivery costs on this machine with nothing of Quennick's own.
 *
 *   floor_client FRAME-FILE HOST PORT [PADDING...]
 *
 * Reads the frame (the exact bytes quennick would send) from FRAME-FILE, resolves HOST and PORT
 * with AI_ADDRCONFIG (any family, stream, TCP), connects to the first address that accepts,
 * writes the frame, shuts down the sending side and reads until the server closes. Exits 0 once
 * the server has closed in order, 1 on any failure. PADDING is not read: it gives the floor's
 * command line the size of quennick's when quennick gets the event as an argument. Built with
 * -O2, dynamically linked. */

#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

static char *read_frame(const char *path, size_t *size) {
  FILE *file = fopen(path, "rb");
  if (!file) return NULL;
  struct stat info;
  char *frame = NULL;
  if (fstat(fileno(file), &info) == 0 && (frame = malloc((size_t)info.st_size + 1)) != NULL) {
    *size = fread(frame, 1, (size_t)info.st_size, file);
  }
  fclose(file);
  return frame;
}

static int connect_first(const char *host, const char *port) {
  struct addrinfo hints = {0};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_ADDRCONFIG;
  struct addrinfo *addresses;
  if (getaddrinfo(host, port, &hints, &addresses) != 0) return -1;
  int connection = -1;
  for (struct addrinfo *a = addresses; a && connection < 0; a = a->ai_next) {
    connection = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (connection >= 0 && connect(connection, a->ai_addr, a->ai_addrlen) != 0) {
      close(connection);
      connection = -1;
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
  const int connection = connect_first(argv[2], argv[3]);
  if (connection < 0) return 1;
  for (size_t sent = 0; sent < size;) {
    const ssize_t n = send(connection, frame + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0) return 1;
    sent += (size_t)n;
  }
  if (shutdown(connection, SHUT_WR) != 0) return 1;
  char buffer[4096];
  ssize_t got;
  while ((got = read(connection, buffer, sizeof buffer)) > 0) {
  }
  return got == 0 ? 0 : 1;
}

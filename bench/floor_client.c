/* floor_client: what one delivery costs on this machine with nothing of Quennick's own.
 *
 *   floor_client [--threads] [--refused PORT] FRAME-FILE HOST PORT [PADDING...]
 *
 * Reads the frame (the exact bytes quennick would send) from FRAME-FILE, resolves HOST and PORT
 * with AI_ADDRCONFIG (any family, stream, TCP), connects to the first address that accepts,
 * writes the frame, shuts down the sending side and reads until the server closes. Exits 0 once
 * the server has closed in order, 1 on any failure. PADDING is not read: it gives the floor's
 * command line the size of quennick's when quennick gets the event as an argument. Built with
 * -O2, dynamically linked.
 *
 * Two references beside the floor, each adding one thing that quennick must do:
 *   --refused PORT  first tries HOST:PORT, which refuses, the same way (resolution, socket,
 *                   connect), and writes the failure line with the system's text on stderr:
 *                   what one refused server costs a minimal client.
 *   --threads       the delivery runs on a thread of its own, and its result line ("Successfully
 *                   sent N bytes", which the floor alone does not write) is written on stdout by
 *                   another thread that waits for it, while the main thread waits for both, all
 *                   on the processor the run starts on: quennick's three threads around the
 *                   same steps, with nothing else of its own. */

#define _GNU_SOURCE /* sched_getcpu, CPU_SET */
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

/* The connected socket, or -1 with errno set by the last connect, or with *resolve_error set when
 * the name did not resolve. */
static int connect_first(const char *host, const char *port, int *resolve_error) {
  struct addrinfo hints = {0};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_ADDRCONFIG;
  struct addrinfo *addresses;
  if ((*resolve_error = getaddrinfo(host, port, &hints, &addresses)) != 0) return -1;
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

struct delivery {
  const char *frame_path, *host, *port;
  size_t sent; /* the frame's size, once delivered */
  int result;
  pthread_mutex_t lock;
  pthread_cond_t reported;
};

static int deliver(struct delivery *d) {
  size_t size = 0;
  char *frame = read_frame(d->frame_path, &size);
  if (!frame) return 1;
  int resolve_error;
  const int connection = connect_first(d->host, d->port, &resolve_error);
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
  if (got != 0) return 1;
  d->sent = size;
  return 0;
}

static void *sender(void *argument) {
  struct delivery *d = argument;
  const int result = deliver(d);
  pthread_mutex_lock(&d->lock);
  d->result = result;
  pthread_cond_signal(&d->reported);
  pthread_mutex_unlock(&d->lock);
  return NULL;
}

static void *writer(void *argument) {
  struct delivery *d = argument;
  pthread_mutex_lock(&d->lock);
  while (d->result < 0) pthread_cond_wait(&d->reported, &d->lock);
  pthread_mutex_unlock(&d->lock);
  if (d->result == 0) printf("Successfully sent %zu bytes\n", d->sent);
  return NULL;
}

static int deliver_on_threads(struct delivery *d) {
  /* On the processor it started on, as quennick runs: a hand-off to a thread there needs no
   * other processor to wake up. */
  const int processor = sched_getcpu();
  if (processor >= 0 && processor < CPU_SETSIZE) {
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(processor, &only);
    sched_setaffinity(0, sizeof only, &only);
  }
  d->result = -1;
  pthread_mutex_init(&d->lock, NULL);
  pthread_cond_init(&d->reported, NULL);
  pthread_t writing, sending;
  if (pthread_create(&writing, NULL, writer, d) != 0) return 1;
  if (pthread_create(&sending, NULL, sender, d) != 0) return 1;
  pthread_join(sending, NULL);
  pthread_join(writing, NULL);
  return d->result;
}

int main(int argc, char **argv) {
  int threads = 0;
  const char *refused = NULL;
  int first = 1;
  for (; first < argc; ++first) {
    if (strcmp(argv[first], "--threads") == 0) {
      threads = 1;
    } else if (strcmp(argv[first], "--refused") == 0 && first + 1 < argc) {
      refused = argv[++first];
    } else {
      break;
    }
  }
  if (argc - first < 3) {
    fputs("usage: floor_client [--threads] [--refused PORT] FRAME-FILE HOST PORT [PADDING...]\n",
          stderr);
    return 2;
  }
  struct delivery d = {.frame_path = argv[first], .host = argv[first + 1], .port = argv[first + 2]};
  if (refused) {
    int resolve_error;
    const int connection = connect_first(d.host, refused, &resolve_error);
    if (connection >= 0) return 1; /* it was to refuse */
    fprintf(stderr, "Connecting to %s:%s failed with: %s\n", d.host, refused,
            resolve_error ? gai_strerror(resolve_error) : strerror(errno));
  }
  return threads ? deliver_on_threads(&d) : deliver(&d);
}

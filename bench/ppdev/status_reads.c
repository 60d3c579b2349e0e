// SPDX-License-Identifier: GPL-2.0-or-later
// Reads the status register of /dev/parport0 through ppdev as a polling program does, and
// prints the host time each read took. With "umockdev" (under umockdev-wrapper) it first makes
// the port in umockdev's test bed and answers the ioctls there itself, umockdev's way of
// standing in for a device's ioctls; otherwise the port is whoever gives /dev/parport0 (quavex-sim
// --ppdev).
//   status_reads READS [umockdev]
#include <fcntl.h>
#include <linux/ppdev.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <umockdev.h>
#include <unistd.h>

static UMockdevTestbed* testbed;
static volatile int attached;

static gboolean answer(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer unused) {
  (void)base;
  (void)unused;
  if (umockdev_ioctl_client_get_request(client) == PPRSTATUS) {
    UMockdevIoctlData* data =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, 1, NULL);
    data->data[0] = 0x7F;
  }
  umockdev_ioctl_client_complete(client, 0, 0);
  return TRUE;
}

// umockdev answers on the main context that was the thread's default when the handler was
// attached: a thread of its own here.
static gpointer serve(gpointer unused) {
  (void)unused;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
  g_signal_connect(handler, "handle-ioctl", G_CALLBACK(answer), NULL);
  umockdev_testbed_attach_ioctl(testbed, "/dev/parport0", handler, NULL);
  attached = 1;
  g_main_loop_run(g_main_loop_new(context, FALSE));
  return NULL;
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  const long reads = argc > 1 ? atol(argv[1]) : 20000;
  if (argc > 2 && strcmp(argv[2], "umockdev") == 0) {
    testbed = umockdev_testbed_new();
    umockdev_testbed_add_from_string(
        testbed,
        "P: /devices/parport0\nN: parport0\nE: SUBSYSTEM=ppdev\nE: DEVNAME=/dev/parport0\n", NULL);
    g_thread_new("ioctls", serve, NULL);
    while (!attached) usleep(1000);
  }
  const int fd = open("/dev/parport0", O_RDWR);
  if (fd < 0 || ioctl(fd, PPCLAIM) != 0) {
    perror("/dev/parport0");
    return 1;
  }
  unsigned char status = 0;
  const double start = now();
  for (long i = 0; i < reads; ++i) {
    if (ioctl(fd, PPRSTATUS, &status) != 0) {
      perror("PPRSTATUS");
      return 1;
    }
  }
  printf("%.3f\n", (now() - start) / (double)reads * 1e6);
  return 0;
}

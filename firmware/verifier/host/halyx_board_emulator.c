/* halyx_board_emulator.c: the verification board's firmware logic running on the host, answering
 * feature reports over a Unix stream socket (framing in emulator_protocol.h) so that the program
 * and its tests can use a board without USB. Usage:
 *
 *   halyx-board-emulator --state DIR --socket PATH [--boot-drive DIR]
 *
 * DIR keeps the board's flash record, its chip identifier and the account-id block of the image it
 * runs; they survive restarts. With --boot-drive, a board that runs no account image plays its USB
 * boot drive in that folder until an account image is written there. Prints one line when it
 * listens and one when it takes an image; never a key, a secret or a report's contents. Stops on
 * SIGTERM or SIGINT, removing its socket. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "emulator_drive.h"
#include "emulator_files.h"
#include "emulator_protocol.h"
#include "hv_crypto.h"
#include "verifier.h"

#define POLL_INTERVAL_MS 100

typedef struct options {
  const char *state;
  const char *socket;
  const char *boot_drive;
} options;

typedef struct emulator {
  options options;
  hv_emu_flash flash;
  hv_platform platform;
  hv_board board;
  uint8_t answer[HV_PAYLOAD_SIZE];
} emulator;

static volatile sig_atomic_t stopping = 0;

static void on_stop_signal(int signal_number) {
  (void)signal_number;
  stopping = 1;
}

static int fail(const char *text) {
  fprintf(stderr, "halyx-board-emulator: %s\n", text);
  return 1;
}

static int parse_options(int argc, char **argv, options *out) {
  memset(out, 0, sizeof *out);
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--state") == 0) {
      out->state = argv[i + 1];
    } else if (strcmp(argv[i], "--socket") == 0) {
      out->socket = argv[i + 1];
    } else if (strcmp(argv[i], "--boot-drive") == 0) {
      out->boot_drive = argv[i + 1];
    } else {
      return -1;
    }
  }
  return argc % 2 == 1 && out->state && out->socket ? 0 : -1;
}

static int state_path(const emulator *emu, const char *name, char *out, size_t size) {
  return snprintf(out, size, "%s/%s", emu->options.state, name) < (int)size ? 0 : -1;
}

static int random_bytes(void *context, uint8_t *out, size_t length) {
  (void)context;
  randombytes_buf(out, length);
  return 0;
}

/* The chip identifier: drawn once and kept, as a real chip's is fixed. */
static int load_chip_id(const emulator *emu, uint8_t chip[HV_CHIP_ID_SIZE]) {
  char path[4096];
  if (state_path(emu, "chip-id", path, sizeof path) != 0) return -1;
  const int found = hv_emu_read_file(path, chip, HV_CHIP_ID_SIZE);
  if (found != 0) return found == 1 ? 0 : -1;
  randombytes_buf(chip, HV_CHIP_ID_SIZE);
  return hv_emu_write_file(path, chip, HV_CHIP_ID_SIZE);
}

/* The account-id block of the image the board runs: the one taken from the boot drive, else the
 * blank block compiled in. Returns -1 when a kept block cannot be read. */
static int load_config_block(const emulator *emu, uint8_t block[HV_CONFIG_BLOCK_SIZE]) {
  char path[4096];
  if (state_path(emu, "account-block", path, sizeof path) != 0) return -1;
  const int found = hv_emu_read_file(path, block, HV_CONFIG_BLOCK_SIZE);
  if (found == 0) hv_config_block_read(block);
  return found < 0 ? -1 : 0;
}

static const char *start_failure(int result) {
  switch (result) {
    case HV_START_STORAGE_UNREADABLE: return "cannot read the board's flash record";
    case HV_START_RECORD_CORRUPT: return "the board's flash record is damaged";
    case HV_START_NO_RANDOMNESS: return "no randomness for the board's keys";
    default: return "cannot write the board's flash record";
  }
}

static int start_board(emulator *emu) {
  uint8_t block[HV_CONFIG_BLOCK_SIZE];
  if (load_config_block(emu, block) != 0) return fail("cannot read the account-id block in the state folder");
  const int result = hv_board_start(&emu->board, &emu->platform, block);
  return result == HV_START_OK ? 0 : fail(start_failure(result));
}

static int open_listener(const char *path) {
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof address.sun_path) return -1;
  strcpy(address.sun_path, path);
  struct stat info;
  if (lstat(path, &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) return -1;
    unlink(path);
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  /* Only this user may talk to the board. */
  const mode_t previous = umask(0077);
  const int bound = bind(fd, (const struct sockaddr *)&address, sizeof address) == 0;
  umask(previous);
  if (!bound || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

static int read_frame(int fd, uint8_t frame[HV_EMU_FRAME_SIZE]) {
  size_t done = 0;
  while (done < HV_EMU_FRAME_SIZE) {
    const ssize_t got = read(fd, frame + done, HV_EMU_FRAME_SIZE - done);
    if (got < 0 && errno == EINTR && !stopping) continue;
    if (got <= 0) return -1;
    done += (size_t)got;
  }
  return 0;
}

static int write_frame(int fd, const uint8_t frame[HV_EMU_FRAME_SIZE]) {
  size_t done = 0;
  while (done < HV_EMU_FRAME_SIZE) {
    const ssize_t wrote = send(fd, frame + done, HV_EMU_FRAME_SIZE - done, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return -1;
    done += (size_t)wrote;
  }
  return 0;
}

/* Answers one request frame into `reply`. */
static void serve_frame(emulator *emu, const uint8_t request[HV_EMU_FRAME_SIZE], uint8_t reply[HV_EMU_FRAME_SIZE]) {
  memset(reply, 0, HV_EMU_FRAME_SIZE);
  reply[0] = HV_EMU_REFUSED;
  if (request[1] != HV_EMU_REPORT_ID) return;
  if (request[0] == HV_EMU_OP_SET_FEATURE) {
    hv_handle_report(&emu->board, request + 2, emu->answer);
    reply[0] = HV_EMU_DONE;
  } else if (request[0] == HV_EMU_OP_GET_FEATURE) {
    reply[0] = HV_EMU_DONE;
    reply[1] = HV_EMU_REPORT_ID;
    memcpy(reply + 2, emu->answer, HV_PAYLOAD_SIZE);
    hv_wipe(emu->answer, sizeof emu->answer);
  }
}

/* Serves one request of the connected client; -1 when the client is gone. */
static int serve_client(emulator *emu, int client) {
  uint8_t request[HV_EMU_FRAME_SIZE];
  uint8_t reply[HV_EMU_FRAME_SIZE];
  int result = read_frame(client, request);
  if (result == 0) {
    serve_frame(emu, request, reply);
    result = write_frame(client, reply);
  }
  hv_wipe(request, sizeof request);
  hv_wipe(reply, sizeof reply);
  return result;
}

static int accept_client(int listener) {
  const int client = accept(listener, NULL, NULL);
  if (client < 0) return -1;
  /* A client that stops half-way through a frame must not hold the board forever. */
  const struct timeval limit = {2, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return client;
}

/* Takes an account image written into the boot drive: keeps its block, then restarts the board on
 * it. Returns -1 when the block cannot be kept or the board does not start again. */
static int watch_boot_drive(emulator *emu) {
  uint8_t block[HV_CONFIG_BLOCK_SIZE];
  if (!hv_emu_drive_take_image(emu->options.boot_drive, block)) return 0;
  char path[4096];
  if (state_path(emu, "account-block", path, sizeof path) != 0 || hv_emu_write_file(path, block, sizeof block) != 0)
    return fail("cannot keep the account-id block in the state folder");
  hv_emu_drive_hide(emu->options.boot_drive);
  hv_board_stop(&emu->board);
  hv_wipe(emu->answer, sizeof emu->answer);
  if (start_board(emu) != 0) return -1;
  printf("halyx-board-emulator: took the account image; the boot drive is gone\n");
  fflush(stdout);
  return 0;
}

static int run(emulator *emu, int listener) {
  int client = -1;
  int result = 0;
  while (!stopping && result == 0) {
    struct pollfd watched = {client >= 0 ? client : listener, POLLIN, 0};
    const int ready = poll(&watched, 1, POLL_INTERVAL_MS);
    if (ready < 0 && errno != EINTR) result = fail("poll failed");
    if (ready > 0 && client < 0) {
      client = accept_client(listener);
    } else if (ready > 0 && serve_client(emu, client) != 0) {
      close(client);
      client = -1;
      hv_wipe(emu->answer, sizeof emu->answer);
    }
    if (result == 0 && emu->options.boot_drive && !emu->board.provisioned) result = watch_boot_drive(emu);
  }
  if (client >= 0) close(client);
  return result;
}

static void catch_stop_signals(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, NULL);
  sigaction(SIGINT, &action, NULL);
  /* A reader that went away must not end the board: writes report the failure instead. */
  signal(SIGPIPE, SIG_IGN);
}

static int prepare(emulator *emu) {
  if (sodium_init() < 0) return fail("the crypto library did not start");
  if (mkdir(emu->options.state, 0700) != 0 && errno != EEXIST) return fail("cannot create the state folder");
  if (state_path(emu, "flash.bin", emu->flash.path, sizeof emu->flash.path) != 0) return fail("state folder path is too long");
  emu->platform.storage = hv_emu_flash_storage(&emu->flash);
  emu->platform.random = random_bytes;
  if (load_chip_id(emu, emu->platform.chip_id) != 0) return fail("cannot read or keep the chip identifier in the state folder");
  if (start_board(emu) != 0) return 1;
  if (emu->options.boot_drive && !emu->board.provisioned && hv_emu_drive_show(emu->options.boot_drive) != 0)
    return fail("cannot create the boot drive folder");
  return 0;
}

int main(int argc, char **argv) {
  static emulator emu;
  if (parse_options(argc, argv, &emu.options) != 0) {
    fprintf(stderr, "usage: halyx-board-emulator --state DIR --socket PATH [--boot-drive DIR]\n");
    return 2;
  }
  if (prepare(&emu) != 0) return 1;
  catch_stop_signals();
  const int listener = open_listener(emu.options.socket);
  if (listener < 0) return fail("cannot listen on the socket path");
  printf("halyx-board-emulator: listening on %s (%s)\n", emu.options.socket,
         emu.board.provisioned ? "provisioned" : "blank");
  fflush(stdout);
  const int result = run(&emu, listener);
  close(listener);
  unlink(emu.options.socket);
  hv_board_stop(&emu.board);
  hv_wipe(emu.answer, sizeof emu.answer);
  return result == 0 ? 0 : 1;
}
